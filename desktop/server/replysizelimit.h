#pragma once
// Bounds what is read of a network reply's answer. A declared length above the bound ends the
// reply before any of its body is read, and so does a body that passes the bound while it
// arrives; the reply then finishes aborted, and `replyTooLarge` tells it apart from a network
// failure. Little more than the bound is ever held.

#include <QtGlobal>

class QNetworkReply;

void limitReplySize(QNetworkReply* reply, qint64 maxBytes);
bool replyTooLarge(const QNetworkReply* reply);
