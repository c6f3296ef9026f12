#include "pkcs11signing/signinginput.h"

#include <memory>

#include <botan/hash.h>

#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/asn1parsing.h"
#include "parsing/tlvhelpers.h"

ValueToSign digestFromDigestInfo(std::span<const std::uint8_t> data) {
    // The card signs a digest of SHA-1, SHA-256 or SHA-512 given as a DigestInfo. Other input (a
    // DigestInfo of another hash, or data that is no DigestInfo) is the caller's data that the
    // module cannot sign: a defined answer, not a general error.
    DigestInfo info;
    HashAlgorithm hash;
    try {
        const std::uint8_t* position = data.data();
        // Only the first element counts; bytes after it are ignored.
        const TLVNode node = TLVNode::parse(position, data.data() + data.size());
        parseDigestInfo(node, info);
        hash = hashAlgorithmFor(info.digestAlgorithm.algorithm);
    } catch (const PkcsException&) {
        throw;
    } catch (const std::exception& e) {
        throw PkcsException(SOURCE_LOCATION, CKR_DATA_INVALID, e.what());
    }
    const auto& parameters = info.digestAlgorithm.parameters;
    if (!parameters || *parameters != std::vector<std::uint8_t>{0x05, 0x00}) {
        logWarning("PKCS digest algorithm parameters are not null");
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
    return {std::move(info.digest), {KEY_TYPE_RSA, hash}};
}

ValueToSign valueToSign(CK_MECHANISM_TYPE mechanism, std::span<const std::uint8_t> data) {
    const SignatureScheme scheme = signatureSchemeFor(mechanism);
    if (mechanism == CKM_ECDSA) {
        HashAlgorithm hash;
        switch (data.size()) {
        case 64:
            hash = HASH_SHA512;
            break;
        case 32:
            hash = HASH_SHA256;
            break;
        case 20:
            hash = HASH_SHA1;
            break;
        default:
            throw PkcsException(SOURCE_LOCATION, CKR_DATA_INVALID,
                                "Couldn't determine hash function from length of hash");
        }
        return {{data.begin(), data.end()}, {KEY_TYPE_EC, hash}};
    }
    if (mechanism == CKM_RSA_PKCS) {
        return digestFromDigestInfo(data);
    }
    const auto hashFunction = Botan::HashFunction::create_or_throw(hashNameFor(scheme.hash));
    hashFunction->update(data.data(), data.size());
    const auto digest = hashFunction->final();
    return {{digest.begin(), digest.end()}, scheme};
}
