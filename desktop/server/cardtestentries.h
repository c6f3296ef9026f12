#pragma once
// The card tests of the diagnostics and the error report: a login (PIN1) or signature (PIN2)
// with the holder's card. The command interface provides them; the dialogs reach them only
// through this interface.

#include <QString>

class DriverMessage;

class CardTestEntries {
public:
    virtual ~CardTestEntries() = default;
    // Sign the text with the holder's authentication (login) or signing certificate; the
    // hash algorithm in the numbering of QCryptographicHash. The caller owns the result.
    virtual DriverMessage* signForLoginTest(const QString& registerNumber, const QString& text,
                                            int hashAlgorithm) = 0;
    virtual DriverMessage* signForSignatureTest(const QString& registerNumber, const QString& text,
                                                int hashAlgorithm) = 0;
};
