/*
 * Runs the PACE handshake, which turns a short password into the encryption and MAC keys of a card
 * session. establish() clears the session state and hands over to a Run, whose steps must keep
 * their order: choose the form, decrypt the nonce, map the generator, agree on keys, exchange
 * tokens. Each send() overwrites the stored response and status word, so a step reads them before
 * it sends again. Curve does the point arithmetic and checks the points received from the card.
 * Failures leave as exceptions, and the session counts as established once both tokens have been
 * accepted.
 */
#include "Card/pacesession.h"

#include "Card/bufferedcard.h"
#include "Card/cardapdu.h"
#include "Card/pacecrypto.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QDebug>

#include <vector>

#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/point_gfp.h>

namespace {

// id-PACE-ECDH-GM-AES-CBC-CMAC-256, content bytes.
const QByteArray kPaceOid = hexToBytes(QStringLiteral("04 00 7F 00 07 02 02 04 02 04"));
// Form B cuts or zero-fills the password to this many bytes.
constexpr int kPaddedPasswordLength = 12;
// Appended to the secret before hashing, so one shared secret gives two different keys.
constexpr std::uint32_t kEncCounter = 1;
constexpr std::uint32_t kMacCounter = 2;
constexpr std::uint32_t kPasswordCounter = 3;

void logStatus(std::uint8_t sw1, std::uint8_t sw2) {
    qDebug() << "sw1" << QString::number(sw1, 16) << "sw2" << QString::number(sw2, 16);
}

// The length is a single byte, which is valid only below 128. The longest value here is the token
// input for a 97-byte point: 12 bytes of identifier object plus 99 of point object, 111 in all.
QByteArray tlv(std::uint8_t tag, const QByteArray& value) {
    QByteArray out;
    out.append(static_cast<char>(tag));
    out.append(static_cast<char>(value.size()));
    out.append(value);
    return out;
}

// The content of the first object with the tag inside the first top-level 7C object.
QByteArray authDataObject(const QByteArray& response, std::uint8_t tag) {
    QByteArray dynamicData;
    QByteArray value;
    if (!CardAPDU::findTlv(response, 0x7C, dynamicData) || !CardAPDU::findTlv(dynamicData, tag, value)) {
        PaceCrypto::fail();
    }
    return value;
}

// Class 0x10 marks a command that others follow in the chain, 0x00 the last one. A 65-byte point
// becomes 67 bytes in its own object and 69 (0x45) inside 7C, which is the command's length byte;
// the final zero is the expected response length.
QByteArray generalAuthenticate(std::uint8_t cla, std::uint8_t tag, const QByteArray& content) {
    const QByteArray data = tlv(0x7C, tlv(tag, content));
    QByteArray command;
    command.append(static_cast<char>(cla));
    // The explicit length is needed because the literal contains zero bytes.
    command.append("\x86\x00\x00", 3);
    command.append(static_cast<char>(data.size()));
    command.append(data);
    command.append('\0');
    return command;
}

QByteArray fromSecure(const Botan::secure_vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

Botan::BigInt toBigInt(const QByteArray& bytes) {
    return Botan::BigInt(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                         static_cast<size_t>(bytes.size()));
}

// encode_1363 pads each coordinate with leading zeros, so the result has a fixed size: 1 + 2 * 32
// = 65 bytes, or 97 with 48-byte coordinates.
QByteArray encodePoint(const Botan::PointGFp& point, int coordinateLength) {
    const auto length = static_cast<size_t>(coordinateLength);
    QByteArray out(1, '\x04');
    out.append(fromSecure(Botan::BigInt::encode_1363(point.get_affine_x(), length)));
    out.append(fromSecure(Botan::BigInt::encode_1363(point.get_affine_y(), length)));
    return out;
}

} // namespace

struct PaceSession::Curve {
    Botan::AutoSeeded_RNG rng;
    Botan::EC_Group group;
    int coordinateLength = 0;

    // Must run before any other use of the group, which is empty until then; each handshake
    // selects it again.
    void select(bool formB) {
        group = Botan::EC_Group(formB ? "brainpool384r1" : "secp256r1");
        coordinateLength = formB ? 48 : 32;
    }

    // A card point: 04, X and Y of the coordinate length, on the curve and not the neutral
    // element.
    Botan::PointGFp cardPoint(const QByteArray& encoded) const {
        // The checks come before any multiplication with a secret scalar, since the product with a
        // point off the curve could reveal bits of that scalar.
        if (encoded.size() != 1 + 2 * coordinateLength || encoded[0] != '\x04') {
            PaceCrypto::fail();
        }
        const Botan::BigInt x = toBigInt(encoded.mid(1, coordinateLength));
        const Botan::BigInt y = toBigInt(encoded.mid(1 + coordinateLength, coordinateLength));
        // Coordinates must be reduced modulo p; testing this first ends the run as PaceFailed
        // before group.point() sees them.
        if (x >= group.get_p() || y >= group.get_p()) {
            PaceCrypto::fail();
        }
        Botan::PointGFp point = group.point(x, y);
        if (point.is_zero() || !point.on_the_curve()) {
            PaceCrypto::fail();
        }
        return point;
    }

    Botan::BigInt privateScalar() { return group.random_scalar(rng); }

    // Multiplications with secret scalars, blinded against timing side channels.
    Botan::PointGFp baseTimes(const Botan::BigInt& k) {
        std::vector<Botan::BigInt> workspace;
        return group.blinded_base_point_multiply(k, rng, workspace);
    }
    Botan::PointGFp pointTimes(const Botan::PointGFp& point, const Botan::BigInt& k) {
        std::vector<Botan::BigInt> workspace;
        return group.blinded_var_point_multiply(point, k, rng, workspace);
    }
};

PaceSession::PaceSession(QStringView password)
    : password_(password), curve_(std::make_unique<Curve>()), ssc_(16, '\0') {}

// The session keys are plain byte arrays and need an explicit wipe; the password is a SecretString
// and wipes itself.
PaceSession::~PaceSession() {
    wipeBytes(encKey_);
    wipeBytes(macKey_);
}

// Zero until a handshake has selected a curve.
int PaceSession::coordinateLength() const {
    return curve_->coordinateLength;
}

// Password and keys stay in place; only the established flag and the send sequence counter start
// over.
void PaceSession::reset() {
    established_ = false;
    ssc_.fill('\0', 16);
}

void PaceSession::setPassword(QStringView password) {
    password_ = SecretString(password);
}

void PaceSession::setKeysForTest(const QByteArray& encKey, const QByteArray& macKey) {
    encKey_ = encKey;
    macKey_ = macKey;
}

// The 0x80 byte is added even to full blocks, so the padding can be removed unambiguously: 15
// bytes become 16, and 16 become 32.
QByteArray PaceSession::padBlock(const QByteArray& data) {
    QByteArray out = data;
    out.append('\x80');
    while (out.size() % 16 != 0) {
        out.append('\0');
    }
    return out;
}

// SHA-256 over the secret and the counter as four big-endian bytes, so counter 1 adds 00 00 00 01.
// The joined input is wiped here; wiping the returned key is up to the caller.
QByteArray PaceSession::deriveKey(const QByteArray& secret, std::uint32_t counter) {
    QByteArray input = secret;
    input.append(static_cast<char>(counter >> 24));
    input.append(static_cast<char>(counter >> 16));
    input.append(static_cast<char>(counter >> 8));
    input.append(static_cast<char>(counter));
    QByteArray key = PaceCrypto::sha256(input);
    wipeBytes(input);
    return key;
}

QByteArray PaceSession::decryptNonce(const QByteArray& encryptedNonce, const QByteArray& key) {
    // Without this test cbcDecrypt would return an empty array for a partial block, and the
    // mapping would go on with s = 0.
    if (encryptedNonce.isEmpty() || encryptedNonce.size() % 16 != 0) {
        PaceCrypto::fail();
    }
    return PaceCrypto::cbcDecrypt(key, QByteArray(16, '\0'), encryptedNonce);
}

// Drops leading zeros only while the value is too long, then pads on the left. For length 2, 00 01
// 02 becomes 01 02 and 05 becomes 00 05, while 01 02 03 fails because a significant byte would be
// lost.
QByteArray PaceSession::toFixedBytes(const QByteArray& bigEndian, int length) {
    QByteArray value = bigEndian;
    while (value.size() > length && value[0] == '\0') {
        value.remove(0, 1);
    }
    if (value.size() > length) {
        PaceCrypto::fail();
    }
    return QByteArray(length - value.size(), '\0') + value;
}

// MACs the 7F49 public key object, made of the protocol identifier and the point, and keeps the
// first 8 bytes. Each side computes its token over the other side's public key.
QByteArray PaceSession::authenticationToken(const QByteArray& macKey, const QByteArray& point) {
    const QByteArray content = tlv(0x06, kPaceOid) + tlv(0x86, point);
    QByteArray publicKey("\x7F\x49", 2);
    publicKey.append(static_cast<char>(content.size()));
    publicKey.append(content);
    return PaceCrypto::cmac(macKey, publicKey).left(8);
}

// Form A uses the UTF-8 bytes as they are; form B turns "123456" into those six bytes followed by
// six zeros.
QByteArray PaceSession::passwordBytes(QStringView password, bool formB) {
    QByteArray bytes = password.toUtf8();
    if (formB) {
        QByteArray padded = bytes.left(kPaddedPasswordLength);
        padded.append(QByteArray(kPaddedPasswordLength - padded.size(), '\0'));
        wipeBytes(bytes);
        return padded;
    }
    return bytes;
}

bool PaceSession::establish(BufferedCard& card) {
    card_ = &card;
    // Adapts the card to the Exchange that Run works with. The card is captured by reference,
    // which holds because the handshake ends before this call returns.
    return establish([&card](const QByteArray& command, QByteArray& response, std::uint8_t& sw1,
                             std::uint8_t& sw2, LONG& pcscError) {
        return CardAPDU::transmit(card, response, sw1, sw2, command, pcscError, false, false);
    });
}

// One PACE run over an exchange: the card's last answer and the curve of the form it accepted.
class PaceSession::Run {
public:
    // Keeps references only, so a Run must not outlive the session or the exchange.
    Run(PaceSession& session, const Exchange& exchange)
        : session_(session), exchange_(exchange), curve_(*session.curve_) {}

    bool execute() {
        const bool formB = chooseForm();
        QByteArray nonce = decryptedNonce(formB);
        // The accepted form decides the curve, so it can be selected only now, and it must be
        // before the mapping.
        curve_.select(formB);
        const Botan::PointGFp generator = mapGenerator(nonce);
        const KeyPair keys = agreeSessionKeys(generator);
        authenticateMutually(keys);
        session_.established_ = true;
        MessageLogger::instance()->log(QStringLiteral("PACE was successful"), MessageLogger::Information,
                                       true);
        return true;
    }

private:
    // The public keys of the key agreement: the terminal's and the card's.
    struct KeyPair {
        QByteArray terminalKey;
        QByteArray cardKey;
    };

    // True when the card answered 90 00; a command that did not reach the card leaves the status
    // word zero.
    bool send(const QByteArray& command) {
        // Clearing first keeps an earlier answer from being taken for the answer to this command.
        response_.clear();
        sw1_ = 0;
        sw2_ = 0;
        pcscError_ = 0;
        const bool sent = exchange_(command, response_, sw1_, sw2_, pcscError_);
        if (!sent) {
            sw1_ = 0;
            sw2_ = 0;
        }
        return sent && sw1_ == 0x90 && sw2_ == 0x00;
    }

    // MSE:Set AT: form A, and form B (twice at most) when the card refuses it. True for form B.
    bool chooseForm() {
        // The length byte 0x12 is 18: 2 + 10 for the identifier object and 3 for each of the two
        // objects after it. Form B has one object fewer, hence 0x0F.
        const QByteArray formA = QByteArray("\x00\x22\xC1\xA4\x12\x80\x0A", 7) + kPaceOid +
                                 QByteArray("\x83\x01\x11\x84\x01\x0C", 6);
        const bool accepted = send(formA);
        logStatus(sw1_, sw2_);
        if (accepted) {
            return false;
        }
        const QByteArray formB =
            QByteArray("\x00\x22\xC1\xA4\x0F\x80\x0A", 7) + kPaceOid + QByteArray("\x83\x01\x03", 3);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (send(formB)) {
                return true;
            }
            logStatus(sw1_, sw2_);
        }
        PaceCrypto::fail();
    }

    // The card's nonce, decrypted with the key derived from the password.
    QByteArray decryptedNonce(bool formB) {
        if (!send(QByteArray("\x10\x86\x00\x00\x02\x7C\x00\x00", 8))) {
            logStatus(sw1_, sw2_);
            // 63 C1 is reported as locked, so the handshake stops before the token step, where a
            // wrong password would cost a try.
            if (sw1_ == 0x63 && sw2_ == 0xC1) {
                throw SCException(SCException::PinLocked, QString());
            }
            PaceCrypto::fail();
        }
        QByteArray password = passwordBytes(session_.password_.view(), formB);
        QByteArray passwordKey = deriveKey(password, kPasswordCounter);
        wipeBytes(password);
        QByteArray nonce;
        // Both reading the response and decrypting can throw, so the derived key is wiped on this
        // path too.
        try {
            nonce = decryptNonce(authDataObject(response_, 0x80), passwordKey);
        } catch (...) {
            wipeBytes(passwordKey);
            throw;
        }
        wipeBytes(passwordKey);
        return nonce;
    }

    // Generic mapping: G' = s·G + H, H the shared point of the mapping keys. Wipes the nonce.
    Botan::PointGFp mapGenerator(QByteArray& nonce) {
        Botan::BigInt mappingKey = curve_.privateScalar();
        const QByteArray mappingPoint = encodePoint(curve_.baseTimes(mappingKey), curve_.coordinateLength);
        if (!send(generalAuthenticate(0x10, 0x81, mappingPoint))) {
            wipeBytes(nonce);
            // Unlike the other steps, this one passes on the status word and the PC/SC error, so
            // the caller can see why the transmission failed.
            throw SCException(SCException::PaceFailed, sw1_, sw2_, static_cast<std::uint32_t>(pcscError_));
        }
        const Botan::PointGFp cardMapping = curve_.cardPoint(authDataObject(response_, 0x82));
        // The card multiplies the terminal's mapping point by its own key and reaches the same H.
        const Botan::PointGFp h = curve_.pointTimes(cardMapping, mappingKey);
        const Botan::BigInt s = toBigInt(nonce);
        wipeBytes(nonce);
        // A wrong password gives a different s and so a different generator. Nothing shows this
        // here; it surfaces when the tokens are exchanged.
        const Botan::PointGFp mappedGenerator = curve_.baseTimes(s) + h;
        mappingKey.clear();
        // The neutral element is useless as a generator: every multiple of it is the neutral
        // element again.
        if (h.is_zero() || mappedGenerator.is_zero()) {
            PaceCrypto::fail();
        }
        return mappedGenerator;
    }

    // Key agreement on the mapped generator; derives the session's encryption and MAC keys.
    KeyPair agreeSessionKeys(const Botan::PointGFp& generator) {
        const int length = curve_.coordinateLength;
        Botan::BigInt ephemeralKey = curve_.privateScalar();
        KeyPair keys;
        keys.terminalKey = encodePoint(curve_.pointTimes(generator, ephemeralKey), length);
        if (!send(generalAuthenticate(0x10, 0x83, keys.terminalKey))) {
            logStatus(sw1_, sw2_);
            PaceCrypto::fail();
        }
        keys.cardKey = authDataObject(response_, 0x84);
        // With equal keys both tokens would be equal too, and a mere echo of the terminal's token
        // would pass the final comparison.
        if (keys.cardKey == keys.terminalKey) {
            PaceCrypto::fail();
        }
        const Botan::PointGFp shared = curve_.pointTimes(curve_.cardPoint(keys.cardKey), ephemeralKey);
        ephemeralKey.clear();
        if (shared.is_zero()) {
            PaceCrypto::fail();
        }
        // Only the x coordinate enters the key derivation, at full length: dropping a leading zero
        // would change the hash and give other keys than the card's.
        QByteArray secret =
            fromSecure(Botan::BigInt::encode_1363(shared.get_affine_x(), static_cast<size_t>(length)));
        // Assignment alone would release the old key buffers without clearing them.
        wipeBytes(session_.encKey_);
        wipeBytes(session_.macKey_);
        session_.encKey_ = deriveKey(secret, kEncCounter);
        session_.macKey_ = deriveKey(secret, kMacCounter);
        wipeBytes(secret);
        return keys;
    }

    // The exchange of authentication tokens; a wrong password ends here with its status word.
    void authenticateMutually(const KeyPair& keys) {
        // Class 0x00 closes the command chain, and the card checks this token before it returns
        // its own.
        if (!send(generalAuthenticate(0x00, 0x85, authenticationToken(session_.macKey_, keys.cardKey)))) {
            logStatus(sw1_, sw2_);
            // The status word travels with the exception so the tries can be counted: for 63 C3
            // the session watchdog reports (0xC3 & 0x3F) - 1 = 2 left. C1 would give 0, which is
            // why it counts as locked below.
            if (sw1_ == 0x63 && sw2_ >= 0xC2 && sw2_ <= 0xC9) {
                throw SCException(SCException::PaceStatusError, sw1_, sw2_);
            }
            if (sw1_ == 0x63 && sw2_ == 0xC1) {
                throw SCException(SCException::PinLocked, QString());
            }
            PaceCrypto::fail();
        }
        // Proves that the card derived the same MAC key, and so knows the password; established_
        // stays false without it.
        if (!PaceCrypto::sameBytes(authDataObject(response_, 0x86),
                                   authenticationToken(session_.macKey_, keys.terminalKey))) {
            PaceCrypto::fail();
        }
    }

    PaceSession& session_;
    const Exchange& exchange_;
    Curve& curve_;
    QByteArray response_;
    std::uint8_t sw1_ = 0;
    std::uint8_t sw2_ = 0;
    LONG pcscError_ = 0;
};

bool PaceSession::establish(const Exchange& exchange) {
    // An empty PIN is a cancelled entry: it never reaches the card (it would cost a try).
    if (password_.isEmpty()) {
        PaceCrypto::fail();
    }
    // Cleared before the first command, so a failed run cannot leave an earlier session marked as
    // established. New keys also need the counter to start from zero.
    established_ = false;
    ssc_.fill('\0', 16);
    return Run(*this, exchange).execute();
}
