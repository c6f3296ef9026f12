// PIN verification, change and unblocking on the card. Every Latin-1 or padded copy of a PIN or
// PUK is wiped as soon as the command that carried it has been sent.

#include "Card/bufferedcard.h"
#include "Card/cardapdu.h"
#include "Card/pcsccontext.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QtDebug>

namespace {

constexpr int kIdentityCardPinField = 12;
// A short APDU carries at most 255 data bytes.
constexpr qsizetype kMaximumData = 255;

// Compares both status bytes as one number: 69 and 83 are tested as 0x6983.
bool isStatus(std::uint8_t sw1, std::uint8_t sw2, std::uint16_t status) {
    return ((sw1 << 8) | sw2) == status;
}

// The tries in 63 Cx, or -1 for any other SW2.
int triesFromCounter(std::uint8_t sw2) {
    // C3 gives 3. CA to CF give -1, because counts above 9 are not accepted.
    return (sw2 & 0xF0) == 0xC0 && (sw2 & 0x0F) <= 9 ? sw2 & 0x0F : -1;
}

} // namespace

QByteArray BufferedCard::pinField(QStringView secret) const {
    // The 12 bytes are a minimum, not a limit: a 4-digit PIN on an identity card becomes 4
    // characters and 8 zero bytes, while a longer secret keeps its full length. Callers check the
    // upper limit.
    const qsizetype size = qMax<qsizetype>(secret.size(), isIdentityCard() ? kIdentityCardPinField : 0);
    QByteArray field;
    // Reserving the final size keeps the appends from reallocating, which would leave a copy of
    // the secret in freed memory that nobody wipes.
    field.reserve(size);
    for (QChar c : secret) {
        // Each character must become exactly one byte, so one beyond Latin-1 is replaced by a
        // question mark.
        field.append(static_cast<char>(c.unicode() <= 0xFF ? c.unicode() : '?'));
    }
    while (field.size() < size) {
        field.append('\0');
    }
    return field;
}

// Sends VERIFY without data, which asks for the retry counter and does not use up a try. The PIN
// reference comes from the first record of the kind, so it must have been read from the card
// before.
int BufferedCard::pinTriesLeft(int kind) {
    const CardCertificate& record = certificateSlot(kind, 0);
    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    if (!CardAPDU::sendApdu(*this, response, sw1, sw2, QByteArray(), 0x00, 0x20, 0x00,
                            static_cast<std::uint8_t>(record.pinReference), 0x00, error)) {
        throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
    }
    if (sw1 == 0x63) {
        const int tries = triesFromCounter(sw2);
        // An unreadable counter is an error here, whereas verifyPin reports it as 0 tries.
        if (tries < 0) {
            throw SCException(SCException::InvalidApduResponse, sw1, sw2);
        }
        return tries;
    }
    // This status carries no counter. refreshPinTriesLeft takes -1 as not known and will ask the
    // card again.
    if (isStatus(sw1, sw2, 0x9000)) {
        return -1;
    }
    // A blocked PIN is a valid answer to this question, so it gives 0 tries instead of an
    // exception.
    if (isStatus(sw1, sw2, 0x6983)) {
        return 0;
    }
    throw SCException(SCException::InvalidApduResponse, sw1, sw2);
}

// Needs an open connection, which refreshPinTriesLeft provides. Kind 1 is asked only at index 0,
// the record that the PIN methods here use.
void BufferedCard::readPinTriesLeft() {
    CardAPDU::selectPkcs15Application(*this);
    for (int kind : {0, 1}) {
        selectKey(kind, 0);
        certificateSlot(kind, 0).pinTriesLeft = pinTriesLeft(kind);
    }
}

void BufferedCard::refreshPinTriesLeft() {
    PcscContext context;
    // Nothing is sent when both counters are known; a single -1 causes both to be read again.
    if (certificateSlot(0, 0).pinTriesLeft != -1 && certificateSlot(1, 0).pinTriesLeft != -1) {
        return;
    }
    connect(context.handle());
    // Once connect has returned, success and failure both pass through disconnect while context
    // still exists.
    try {
        readPinTriesLeft();
    } catch (...) {
        disconnect();
        throw;
    }
    disconnect();
}

void BufferedCard::verifyPin(QStringView pin, int& triesLeft, int kind) {
    // Meaningful only together with WrongPin; every other exception leaves it at 0.
    triesLeft = 0;
    const CardCertificate& record = certificateSlot(kind, 0);
    SecretBytes field;
    field.bytes = pinField(pin);
    // The length travels in one byte, so 256 would be sent as 0.
    if (field.bytes.size() > kMaximumData) {
        throw SCException(SCException::WrongPinLength, QString());
    }
    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    const bool ok = CardAPDU::sendApdu(*this, response, sw1, sw2, field.bytes, 0x00, 0x20, 0x00,
                                       static_cast<std::uint8_t>(record.pinReference),
                                       static_cast<std::uint8_t>(field.bytes.size()), error);
    // Wiped before the answer is examined, so none of the exceptions below can skip it.
    wipeBytes(field.bytes);

    if (!ok) {
        throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
    }
    if (isStatus(sw1, sw2, 0x9000)) {
        return;
    }
    if (sw1 == 0x63) {
        // 63 C2 gives 2 tries. For an unreadable counter the -1 is raised to 0, so callers never
        // see a negative number.
        triesLeft = qMax(0, triesFromCounter(sw2));
        throw SCException(SCException::WrongPin, QString());
    }
    if (isStatus(sw1, sw2, 0x6983) || isStatus(sw1, sw2, 0x6984)) {
        throw SCException(SCException::PinLocked, QString());
    }
    if (isStatus(sw1, sw2, 0x6700)) {
        throw SCException(SCException::WrongPinLength, QString());
    }
    throw SCException(SCException::SetPinFailed, sw1, sw2);
}

// Sends the old and the new PIN in one command, old one first. On an identity card with PINs of up
// to 12 characters that makes 24 bytes.
void BufferedCard::changePin(QStringView oldPin, QStringView newPin, int kind) {
    const CardCertificate& record = certificateSlot(kind, 0);
    SecretBytes oldField;
    SecretBytes newField;
    SecretBytes data;
    oldField.bytes = pinField(oldPin);
    newField.bytes = pinField(newPin);
    // Room for both fields at once, so that the second append does not move the buffer and leave
    // the old PIN behind.
    data.bytes.reserve(oldField.bytes.size() + newField.bytes.size());
    data.bytes.append(oldField.bytes).append(newField.bytes);
    wipeBytes(oldField.bytes);
    wipeBytes(newField.bytes);
    // The limit applies to both PINs together, not to each one.
    if (data.bytes.size() > kMaximumData) {
        throw SCException(SCException::WrongPinLength, QString());
    }

    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    const bool ok = CardAPDU::sendApdu(*this, response, sw1, sw2, data.bytes, 0x00, 0x24, 0x00,
                                       static_cast<std::uint8_t>(record.pinReference),
                                       static_cast<std::uint8_t>(data.bytes.size()), error);
    wipeBytes(data.bytes);
    if (ok) {
        qDebug().noquote() << "changepin"
                           << "sw1" << QString::number(sw1, 16) << "sw2" << QString::number(sw2, 16);
    }
    if (ok && isStatus(sw1, sw2, 0x9000)) {
        return;
    }
    if (ok && isStatus(sw1, sw2, 0x6700)) {
        throw SCException(SCException::WrongPinLength, QString());
    }
    // A wrong old PIN also ends here: 63 Cx is passed on as InvalidApduResponse with its status
    // bytes, not as WrongPin with a count.
    throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
}

// Works in two steps: VERIFY checks the PUK, then RESET RETRY COUNTER sets the new PIN. triesLeft
// counts tries of the PUK and is set only with WrongPuk.
void BufferedCard::unblockPin(QStringView puk, QStringView newPin, int& triesLeft, int kind) {
    triesLeft = 0;
    const CardCertificate& record = certificateSlot(kind, 0);
    SecretBytes pukField;
    pukField.bytes = pinField(puk);
    if (pukField.bytes.size() > kMaximumData) {
        throw SCException(SCException::WrongPukLength, QString());
    }
    const auto pukLength = static_cast<std::uint8_t>(pukField.bytes.size());

    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    bool ok = false;
    // The PUK reference depends on the card. An identity card has it at 83. On others, reference
    // 02 has to answer 6A88, referenced data not found, before 12 is used; any other answer, even
    // 9000, ends the call with an exception.
    if (isIdentityCard()) {
        ok = CardAPDU::sendApdu(*this, response, sw1, sw2, pukField.bytes, 0x00, 0x20, 0x00, 0x83, pukLength,
                                error);
    } else {
        ok = CardAPDU::sendApdu(*this, response, sw1, sw2, pukField.bytes, 0x00, 0x20, 0x00, 0x02, pukLength,
                                error);
        if (!ok || !isStatus(sw1, sw2, 0x6A88)) {
            throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
        }
        ok = CardAPDU::sendApdu(*this, response, sw1, sw2, pukField.bytes, 0x00, 0x20, 0x00, 0x12, pukLength,
                                error);
    }
    if (!ok) {
        throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
    }
    qDebug().noquote() << "puk"
                       << "sw1" << QString::number(sw1, 16) << "sw2" << QString::number(sw2, 16);
    // From here on the status is that of the last VERIFY, whichever branch sent it.
    if (isStatus(sw1, sw2, 0x6983)) {
        throw SCException(SCException::PukLocked, QString());
    }
    if (isStatus(sw1, sw2, 0x6700)) {
        throw SCException(SCException::WrongPukLength, QString());
    }
    if (sw1 == 0x63) {
        triesLeft = qMax(0, triesFromCounter(sw2));
        throw SCException(SCException::WrongPuk, QString());
    }
    if (!isStatus(sw1, sw2, 0x9000)) {
        throw SCException(SCException::PukOperationFailed, sw1, sw2);
    }

    SecretBytes pinBytes;
    pinBytes.bytes = pinField(newPin);
    SecretBytes data;
    // The identity card variant repeats the PUK in front of the new PIN, for example 12 + 12 = 24
    // bytes, with P1 00. The other variant sends the new PIN alone with P1 02 and depends on the
    // PUK having just been verified.
    const qsizetype dataSize = pinBytes.bytes.size() + (isIdentityCard() ? pukField.bytes.size() : 0);
    if (dataSize > kMaximumData) {
        throw SCException(SCException::WrongPinLength, QString());
    }
    if (isIdentityCard()) {
        data.bytes.reserve(pukField.bytes.size() + pinBytes.bytes.size());
        data.bytes.append(pukField.bytes).append(pinBytes.bytes);
        ok = CardAPDU::sendApdu(*this, response, sw1, sw2, data.bytes, 0x00, 0x2C, 0x00,
                                static_cast<std::uint8_t>(record.pinReference),
                                static_cast<std::uint8_t>(data.bytes.size()), error);
    } else {
        ok = CardAPDU::sendApdu(*this, response, sw1, sw2, pinBytes.bytes, 0x00, 0x2C, 0x02,
                                static_cast<std::uint8_t>(record.pinReference),
                                static_cast<std::uint8_t>(pinBytes.bytes.size()), error);
    }
    // The PUK is kept until now because the identity card command needs it a second time.
    wipeBytes(data.bytes);
    wipeBytes(pinBytes.bytes);
    wipeBytes(pukField.bytes);
    if (!ok) {
        throw SCException(SCException::InvalidApduResponse, sw1, sw2, winapi::pcscCode(error));
    }
    qDebug().noquote() << "newpin"
                       << "sw1" << QString::number(sw1, 16) << "sw2" << QString::number(sw2, 16);
    if (isStatus(sw1, sw2, 0x9000)) {
        return;
    }
    // The PUK was accepted by this point, so a length error is reported against the new PIN.
    if (isStatus(sw1, sw2, 0x6700)) {
        throw SCException(SCException::WrongPinLength, QString());
    }
    throw SCException(SCException::SetPinFailed, sw1, sw2);
}
