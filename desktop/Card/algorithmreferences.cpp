/*
 * Turns a hash, a signature scheme and a key position into the data field of MSE SET. The public
 * reference functions share one helper that joins a hash nibble to a scheme nibble and throws for
 * an unsupported hash, so citizenMseData never returns a field with half an algorithm byte. No
 * state is kept between calls.
 */
#include "Card/algorithmreferences.h"

#include "core/messagelogger.h"
#include "core/scexception.h"

namespace {

// The hash nibble, or 0 for a hash the card does not sign.
std::uint8_t hashNibble(QCryptographicHash::Algorithm hashAlgorithm) {
    switch (hashAlgorithm) {
    case QCryptographicHash::Sha1:
        return 0x10;
    case QCryptographicHash::Sha224:
        return 0x30;
    case QCryptographicHash::Sha256:
        return 0x40;
    case QCryptographicHash::Sha384:
        return 0x50;
    case QCryptographicHash::Sha512:
        return 0x60;
    default:
        return 0;
    }
}

// Hash and scheme are joined by OR, so scheme must stay within the low nibble: SHA-256 with 0x02
// gives 0x42. A hash nibble of 0 can mark failure because each supported hash has a nonzero one.
std::uint8_t reference(QCryptographicHash::Algorithm hashAlgorithm, std::uint8_t scheme,
                       const char* warning) {
    const std::uint8_t hash = hashNibble(hashAlgorithm);
    if (hash == 0) {
        MessageLogger::instance()->log(QString::fromLatin1(warning), MessageLogger::Warning);
        throw SCException(SCException::CannotSignHash, QString());
    }
    return hash | scheme;
}

} // namespace

std::uint8_t rsaAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm) {
    return reference(hashAlgorithm, 0x02,
                     "Citizen certificate: Hash algorithm for signing with RSA is not valid");
}

std::uint8_t ecdsaAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm) {
    return reference(hashAlgorithm, 0x04,
                     "Citizen certificate: Hash algorithm for signing with ECC is not valid");
}

std::uint8_t rsaPssAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm) {
    return reference(hashAlgorithm, 0x05,
                     "Citizen certificate: Hash algorithm for signing with RSA PSS is not valid");
}

QByteArray citizenMseData(int kind, QCryptographicHash::Algorithm hashAlgorithm, int generation, int index,
                          bool pss) {
    // In generation 2 the kind 0 key and the first kind 1 key use ECDSA; in other generations only
    // the kind 1 key at index 1 does.
    bool ecdsa = false;
    if (kind == 0) {
        ecdsa = generation == 2;
    } else if (generation == 2) {
        ecdsa = index == 0;
    } else {
        ecdsa = index == 1;
    }
    // ECDSA is tested first, so pss has no effect on an ECDSA key.
    const std::uint8_t algorithm = ecdsa ? ecdsaAlgorithmReference(hashAlgorithm)
                                   : pss ? rsaPssAlgorithmReference(hashAlgorithm)
                                         : rsaAlgorithmReference(hashAlgorithm);
    // Kind 0 gives 01 whatever the index. Generation 2, kind 1, index 0 with SHA-384 yields 80 01
    // 54 84 01 02.
    const std::uint8_t key = kind == 0 ? 0x01 : (index == 0 ? 0x02 : 0x03);
    QByteArray data;
    data.append('\x80').append('\x01').append(static_cast<char>(algorithm));
    data.append('\x84').append('\x01').append(static_cast<char>(key));
    return data;
}
