// Key selection and the card's signature commands.

#include "Card/algorithmreferences.h"
#include "Card/bufferedcard.h"
#include "Card/cardapdu.h"
#include "core/messagelogger.h"
#include "core/scexception.h"

#include <QtDebug>

namespace {

bool isSuccess(std::uint8_t sw1, std::uint8_t sw2) {
    return sw1 == 0x90 && sw2 == 0x00;
}

// PSO HASH carries the hash with two bytes of header in one short APDU.
constexpr qsizetype kMaximumHash = 253;

} // namespace

// Makes the card's private key current by its path from the certificate slot. The paths of slots
// (0,0) and (1,0), and of (1,1) on an identity card, must all be known, whichever key is wanted;
// one empty path is enough to read them again from the card.
void BufferedCard::selectKey(int kind, int index) {
    bool known = !certificateSlot(0, 0).keyPath.isEmpty() && !certificateSlot(1, 0).keyPath.isEmpty();
    if (known && isIdentityCard()) {
        known = !certificateSlot(1, 1).keyPath.isEmpty();
    }
    if (!known && !readPinAndCertificatePaths(true, true)) {
        throw SCException(SCException::KeyPathNotFound, QString());
    }
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    // selectPath fails on transport errors and on any status but 90 00, so the exception carries
    // the status word of the last SELECT.
    if (!CardAPDU::selectPath(*this, certificateSlot(kind, index).keyPath, sw1, sw2)) {
        throw SCException(SCException::KeySelectFailed, sw1, sw2, 0u);
    }
}

// The application is selected first because the key path is then walked from there. A failed
// application select is merely logged, so it is selectKey that reports failure by throwing.
void BufferedCard::selectApplicationAndKey(int kind, int index) {
    CardAPDU::selectPkcs15Application(*this);
    selectKey(kind, index);
}

// Maps the card's OID to generation 0, 1 or 2. The number goes into the MSE data and sets the
// signature length requested in computeCitizenSignature. An empty or unknown OID is logged and
// treated as generation 2.
int BufferedCard::citizenGeneration() const {
    const QString& oid = cardOid();
    if (oid == QLatin1String("1.2.246.517.4.1.4")) {
        return 0;
    }
    if (oid == QLatin1String("1.2.246.517.4.1.5") || oid == QLatin1String("1.2.246.517.4.1.6")) {
        return 1;
    }
    if (oid == QLatin1String("1.2.246.517.4.1.7")) {
        return 2;
    }
    logs::warning(oid.isEmpty() ? QStringLiteral("Citizen certificate: OID is empty!")
                                : QStringLiteral("Citizen certificate: Unknown OID!"));
    return 2;
}

// Signs in three commands that build on each other: MSE SET picks key and algorithm, PSO HASH
// hands over the hash, and PSO COMPUTE DIGITAL SIGNATURE returns the result. The key must already
// be selected on the card. On failure the signature is left empty and an exception is thrown.
void BufferedCard::computeCitizenSignature(const QByteArray& hash, QByteArray& signature, int kind,
                                           QCryptographicHash::Algorithm hashAlgorithm, int index, bool pss) {
    const int generation = citizenGeneration();
    const QByteArray mseData = citizenMseData(kind, hashAlgorithm, generation, index, pss);
    if (hash.size() > kMaximumHash) {
        signature.clear();
        throw SCException(SCException::CannotSignHash, QString());
    }

    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    // transmit writes this just when SCardTransmit fails, so a zero in the exception below means
    // that PC/SC reported no error.
    LONG error = 0;
    bool done = false;
    // The length byte is fixed at 6, so citizenMseData has to return exactly six bytes.
    if (!CardAPDU::sendApdu(*this, response, sw1, sw2, mseData, 0x00, 0x22, 0x41, 0xB6, 0x06, error) ||
        !isSuccess(sw1, sw2)) {
        logs::warning(QStringLiteral("Citizen certificate: MSE SET failed"));
    } else {
        QByteArray hashData;
        // Tag 0x90, one length byte, then the hash. A 32-byte hash gives 90 20 and the hash, 34
        // bytes in all; 253 bytes give 255, the largest value that the one-byte length field can
        // hold.
        hashData.append('\x90').append(static_cast<char>(hash.size())).append(hash);
        // The last argument turns GET RESPONSE off: a 61 xx answer comes straight back, since no
        // data is needed from this step.
        const bool hashed =
            CardAPDU::sendApdu(*this, response, sw1, sw2, hashData, 0x00, 0x2A, 0x90, 0xA0,
                               static_cast<std::uint8_t>(hashData.size()), error, false, true);
        if (!hashed && sw1 != 0x61) {
            logs::warning(QStringLiteral("Citizen certificate: PSO HASH failed"));
        } else {
            // The expected length is 96 bytes for generation 2 and 64 bytes for the others.
            const std::uint8_t expected = generation == 2 ? 0x60 : 0x40;
            if (CardAPDU::sendApdu(*this, response, sw1, sw2, QByteArray(), 0x00, 0x2A, 0x9E, 0x9A, expected,
                                   error) &&
                isSuccess(sw1, sw2)) {
                signature = response;
                done = true;
            } else {
                logs::warning(QStringLiteral("Citizen certificate: PSO COMPUTE DIGITAL SIGATURE failed"));
            }
        }
    }
    if (done) {
        return;
    }
    signature.clear();
    if (pss) {
        logs::warning(QStringLiteral("Citizen certificate: RSASSA-PSS algorithm not supported"));
    }
    throw SCException(SCException::CannotSignHash, sw1, sw2, winapi::pcscCode(error));
}

// Signs with an identity card through computeCitizenSignature, and with other cards in two
// commands: MSE SET, then PSO with the hash as its data. Only kinds 0 and 1 have key references in
// the second case.
void BufferedCard::computeSignature(const QByteArray& hash, QByteArray& signature, int kind,
                                    QCryptographicHash::Algorithm hashAlgorithm, bool identityCard, int index,
                                    bool pss) {
    if (identityCard) {
        computeCitizenSignature(hash, signature, kind, hashAlgorithm, index, pss);
        return;
    }
    signature.clear();
    if (kind != 0 && kind != 1) {
        throw SCException(SCException::CannotSignHash, QString());
    }
    // Hashes outside SHA-1 to SHA-512 have no reference on the card.
    if (hashAlgorithm < QCryptographicHash::Sha1 || hashAlgorithm > QCryptographicHash::Sha512 ||
        hash.size() > 255) {
        throw SCException(SCException::CannotSignHash, QString());
    }
    // The certificate's key type picks both the key reference and the family of algorithm
    // references, so a slot without an RSA or EC key ends in an exception.
    const QSsl::KeyAlgorithm keyAlgorithm = certificateSlot(kind, 0).keyAlgorithm();
    // These three get their reference from the lookup functions; the rest of the accepted range
    // takes the fixed values below.
    const bool strong = hashAlgorithm == QCryptographicHash::Sha256 ||
                        hashAlgorithm == QCryptographicHash::Sha384 ||
                        hashAlgorithm == QCryptographicHash::Sha512;
    std::uint8_t algorithm = 0;
    std::uint8_t key = 0;
    if (pss) {
        algorithm = strong ? rsaPssAlgorithmReference(hashAlgorithm) : 0x15;
    }
    if (keyAlgorithm == QSsl::Ec) {
        key = kind == 0 ? 0x91 : 0x93;
        if (!pss) {
            algorithm = strong ? ecdsaAlgorithmReference(hashAlgorithm) : 0x14;
        }
    } else if (keyAlgorithm == QSsl::Rsa) {
        key = kind == 0 ? 0x81 : 0x82;
        if (!pss) {
            algorithm = strong ? rsaAlgorithmReference(hashAlgorithm) : 0x12;
        }
    } else {
        throw SCException(SCException::CannotSignHash, QString());
    }

    // Two three-byte elements, 84 for the key and 80 for the algorithm, which matches the fixed
    // length 0x06 in the command. An RSA key of kind 1 with SHA-1 and no PSS gives 84 01 82 80 01
    // 12.
    QByteArray mseData;
    mseData.append('\x84').append('\x01').append(static_cast<char>(key));
    mseData.append('\x80').append('\x01').append(static_cast<char>(algorithm));
    QByteArray response;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    LONG error = 0;
    if (CardAPDU::sendApdu(*this, response, sw1, sw2, mseData, 0x00, 0x22, 0x41, 0xB6, 0x06, error) &&
        isSuccess(sw1, sw2)) {
        // The size check above keeps the hash within 255 bytes, so the cast to one byte loses
        // nothing.
        if (CardAPDU::sendApdu(*this, response, sw1, sw2, hash, 0x00, 0x2A, 0x9E, 0x9A,
                               static_cast<std::uint8_t>(hash.size()), error) &&
            isSuccess(sw1, sw2)) {
            signature = response;
            return;
        }
        qWarning().noquote() << "Hash signature failed" << QString::number(winapi::pcscCode(error), 16)
                             << QString::number(sw1, 16) << QString::number(sw2, 16);
    } else {
        qWarning().noquote() << "Signature algorithm set failed"
                             << QString::number(winapi::pcscCode(error), 16);
    }
    signature.clear();
    if (pss) {
        logs::warning(QStringLiteral("Hash signature with RSASSA-PSS failed"));
    }
    throw SCException(SCException::CannotSignHash, sw1, sw2, winapi::pcscCode(error));
}
