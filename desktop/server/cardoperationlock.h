#pragma once
// The process-wide busy lock of the command interface's card operations (login, sign,
// nfclogin, pingcard, getcards, activate and the tray's PIN actions). Users only try it.

#include <QJsonValue>
#include <QMutex>

QMutex& cardOperationMutex();

// A request's whole number, or the fallback when the value is absent, not a number, has a
// fraction or does not fit an int.
int wholeNumber(const QJsonValue& value, int fallback);
