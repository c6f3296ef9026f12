#pragma once
// What an error report may carry of the application's log. The log that goes into a report
// passes through sanitizeLogForReport: a card command that carries a PIN or PUK (VERIFY,
// CHANGE REFERENCE DATA, RESET RETRY COUNTER) keeps only its instruction byte, a card answer
// keeps only its length and status word (answers hold certificates, also those of other
// people's cards in other readers), and long runs of hexadecimal or Base64 (certificates,
// signatures) are replaced by their length.

#include <QString>

QString sanitizeLogForReport(const QString& log);
