// Secure messaging on a PACE session: protected commands and responses (AES-256 CBC and CMAC).
#include "Card/pacecrypto.h"
#include "Card/pacesession.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QList>

namespace {

// A length below 0x80 takes one byte, a longer one 81 and a byte, so 200 becomes 81 C8. Above 255
// the length byte is cut, but wrap then refuses the whole body.
QByteArray lengthBytes(qsizetype length) {
    QByteArray out;
    if (length >= 0x80) {
        out.append('\x81');
    }
    out.append(static_cast<char>(length));
    return out;
}

// Protected command data must fit one short Lc: 87 (up to 81 xx), 97 01 xx, 8E 08.
constexpr qsizetype kMaxProtectedLc = 255;

// One top-level data object as received: its tag, its content and its whole encoding.
struct RawObject {
    std::uint8_t tag = 0;
    QByteArray content;
    // Kept byte for byte because unwrap computes the MAC over the object as it came, length form
    // included.
    QByteArray encoding;
};

// Splits response data into their top-level objects (one-byte tags, BER lengths up to
// 82 xx xx). False on truncated or malformed data.
bool splitObjects(const QByteArray& data, QList<RawObject>& objects) {
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype start = pos;
        RawObject object;
        object.tag = static_cast<std::uint8_t>(data[pos++]);
        if (pos >= data.size()) {
            return false;
        }
        qsizetype length = static_cast<std::uint8_t>(data[pos++]);
        if (length == 0x81 || length == 0x82) {
            const int count = length == 0x81 ? 1 : 2;
            if (pos + count > data.size()) {
                return false;
            }
            length = 0;
            for (int i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<std::uint8_t>(data[pos++]);
            }
        } else if (length > 0x80) {
            return false;
        }
        // A length past the end has to be caught here, since mid would quietly return fewer bytes.
        if (pos + length > data.size()) {
            return false;
        }
        object.content = data.mid(pos, length);
        pos += length;
        object.encoding = data.mid(start, pos - start);
        objects.append(object);
    }
    return true;
}

} // namespace

// Counts up as one big-endian number: a byte that turns to 00 carries into the one before it, so
// 00 FF becomes 01 00. All FF wraps to all zero.
const QByteArray& PaceSession::incrementSsc() {
    for (qsizetype i = ssc_.size() - 1; i >= 0; --i) {
        ssc_[i] = static_cast<char>(static_cast<std::uint8_t>(ssc_[i]) + 1);
        if (ssc_[i] != '\0') {
            break;
        }
    }
    return ssc_;
}

QByteArray PaceSession::wrap(const QByteArray& command, bool keepCounter) {
    if (command.size() < 4) {
        PaceCrypto::fail();
    }
    if (!keepCounter) {
        incrementSsc();
    }
    QByteArray header = command.left(4);
    // These bits mark the command as protected with its header under the MAC, so class 00 goes out
    // as 0C.
    header[0] = static_cast<char>(static_cast<std::uint8_t>(header[0]) | 0x0C);

    QByteArray cryptogramObject;
    // Everything from the sixth byte on is encrypted as data, so the caller must not append an Le
    // after the data. Exactly five bytes are header and Le.
    if (command.size() > 5) {
        QByteArray data = command.mid(5);
        QByteArray padded = padBlock(data);
        // The start vector is the encrypted counter, so equal data give different cryptograms
        // under different counter values.
        const QByteArray iv = PaceCrypto::encryptBlock(encKey_, ssc_);
        QByteArray cryptogram = QByteArray(1, '\x01') + PaceCrypto::cbcEncrypt(encKey_, iv, padded);
        wipeBytes(data);
        wipeBytes(padded);
        cryptogramObject = QByteArray(1, '\x87') + lengthBytes(cryptogram.size()) + cryptogram;
    }
    QByteArray leObject("\x97\x01", 2);
    leObject.append(command.size() == 5 ? command[4] : '\0');

    // The counter enters the MAC but not the returned command, so both sides must count in step.
    // The header is padded on its own before the objects follow.
    const QByteArray macInput = padBlock(ssc_ + padBlock(header) + cryptogramObject + leObject);
    const QByteArray macObject = QByteArray("\x8E\x08", 2) + PaceCrypto::cmac(macKey_, macInput).left(8);

    const QByteArray body = cryptogramObject + leObject + macObject;
    // A cryptogram of 224 bytes makes an 87 object of 228 and a body of 241, which fits; one more
    // block gives 257 and fails.
    if (body.size() > kMaxProtectedLc) {
        PaceCrypto::fail(); // command data longer than one protected short command carries
    }
    return header + QByteArray(1, static_cast<char>(body.size())) + body + QByteArray(1, '\0');
}

QByteArray PaceSession::unwrap(const QByteArray& response, std::uint8_t& sw1, std::uint8_t& sw2,
                               bool keepCounter) {
    if (!keepCounter) {
        // The response has its own counter value: a command wrapped at 5 is answered at 6.
        incrementSsc();
    }
    // Only a response with status object and MAC counts: a bare status word after PACE could
    // come from anyone on the way.
    QList<RawObject> objects;
    if (response.isEmpty() || !splitObjects(response, objects)) {
        PaceCrypto::fail();
    }
    const RawObject* cryptogram = nullptr;
    const RawObject* status = nullptr;
    const RawObject* mac = nullptr;
    for (const RawObject& object : objects) {
        if (object.tag == 0x87 && cryptogram == nullptr) {
            cryptogram = &object;
        } else if (object.tag == 0x99 && status == nullptr) {
            status = &object;
        } else if (object.tag == 0x8E && mac == nullptr) {
            mac = &object;
        }
    }
    if (status == nullptr || status->content.size() != 2 || mac == nullptr) {
        PaceCrypto::fail();
    }
    // The order is counter, cryptogram, status, whatever order the objects arrived in.
    QByteArray macInput = ssc_;
    if (cryptogram != nullptr) {
        macInput.append(cryptogram->encoding);
    }
    macInput.append(status->encoding);
    // Compared before anything is decrypted and before sw1 and sw2 are set, so a forged response
    // leaves the caller's status word as it was.
    if (!PaceCrypto::sameBytes(mac->content, PaceCrypto::cmac(macKey_, padBlock(macInput)).left(8))) {
        PaceCrypto::fail();
    }

    QByteArray plain;
    if (cryptogram != nullptr && cryptogram->content.size() > 1) {
        const QByteArray encrypted = cryptogram->content.mid(1);
        if (encrypted.size() % 16 != 0) {
            PaceCrypto::fail();
        }
        const QByteArray iv = PaceCrypto::encryptBlock(encKey_, ssc_);
        QByteArray decrypted = PaceCrypto::cbcDecrypt(encKey_, iv, encrypted);
        // Padding is 80 followed by zeros, so the last 80 is the marker even when the data contain
        // one: 01 80 80 00 gives 01 80.
        const qsizetype marker = decrypted.lastIndexOf('\x80');
        if (marker >= 0) {
            plain = decrypted.left(marker);
        }
        wipeBytes(decrypted);
    }
    sw1 = static_cast<std::uint8_t>(status->content[0]);
    sw2 = static_cast<std::uint8_t>(status->content[1]);
    return plain;
}
