#pragma once
// Descriptions of the operating system for the partner service, the update service and the
// diagnostics.

#include <QString>

QString getOSType();
QString getOSShortName();
// Qt's pretty product name, ", " and the processor architecture.
QString getOSVersion();
// "major.minor" of the operating system, or an empty text when it cannot be told.
QString getOSVersionCode();
