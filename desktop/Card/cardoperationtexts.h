#pragma once
// Helpers shared by the card buffer's operations with the user: their texts (translation
// context CardAPDU), the expiry notice of the PIN dialogs and the wiring of a PIN dialog to the
// status observer.

#include "Card/cardcertificate.h"

#include <QByteArray>
#include <QString>

class CancellationObject;

namespace cardops {

// The text translated in the context CardAPDU.
QString text(const char* source);

// "Card expires on %1." when the certificate expires within two months, otherwise empty.
QString expiryNotice(const CardCertificate& certificate);

// " Length should be between %1 and %2." when both limits are above 0, otherwise empty.
QString lengthRange(int minimum, int maximum);

// The wrong-PIN text followed, when the card reported tries left, by the attempts remaining.
QString withAttempts(const QString& wrongText, int triesLeft);

// The SignedInfo JSON text with the reader name put into its first empty "CardReaderModel"
// member as a JSON string; unchanged when there is none.
QByteArray withReaderName(const QByteArray& signedInfo, const QString& readerName);

// Names the reader to the registered observer and lets its cardRemoved() cancel the canceller.
void watchReader(const QString& readerName, CancellationObject* canceller);

} // namespace cardops
