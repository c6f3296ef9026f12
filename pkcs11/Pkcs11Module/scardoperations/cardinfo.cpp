/*
 * Builds the description of a card from its card OID in EF.DIR and its token information.
 * readCardInfo reads both and passes them to makeCardInfo, which itself touches no card. The OID
 * picks a table row with maker, model and key-size rule; each algorithm of the token information
 * becomes a MechanismInfo with sizes from that rule or, for EC, from its curve. The resulting map
 * is first completed with plain ECDSA and then cut down to what the module carries out.
 */
#include "scardoperations/cardinfo.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/apduresponseexception.h"
#include "core/conversions.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/asn1types.h"
#include "parsing/ciainfo.h"
#include "parsing/tlvsearch.h"
#include "scardoperations/pkcs15files.h"
#include "scardoperations/scardoperations.h"

namespace {

using KeySizeRule = std::function<std::pair<CK_ULONG, CK_ULONG>(const asn1::iso7816::AlgorithmInfo&)>;

// For a card whose OID is missing or in no table row: sizes other than those of EC mechanisms stay
// 0 and 0.
const KeySizeRule readCardInfoKeySizeRule0 = [](const asn1::iso7816::AlgorithmInfo&) {
    return std::pair<CK_ULONG, CK_ULONG>(0, 0);
};
const KeySizeRule readCardInfoKeySizeRule1 = [](const asn1::iso7816::AlgorithmInfo&) {
    return std::pair<CK_ULONG, CK_ULONG>(1024, 2048);
};
const KeySizeRule readCardInfoKeySizeRule2 = [](const asn1::iso7816::AlgorithmInfo&) {
    return std::pair<CK_ULONG, CK_ULONG>(1024, 3072);
};
const KeySizeRule readCardInfoKeySizeRule3 = [](const asn1::iso7816::AlgorithmInfo&) {
    return std::pair<CK_ULONG, CK_ULONG>(2048, 2048);
};

// oids only refers to an array of strings and does not own it. That array lives as long as
// cardOidTable, which is initialized in place; a row filled from a temporary list would be left
// dangling.
struct CardOidRow {
    std::initializer_list<const char*> oids;
    const char* maker;
    const char* model;
    const KeySizeRule* rule;
};

// The first OID that matches decides, so an OID belongs in one row only. A card model without a
// row is reported as Unknown, with 0 for its RSA key sizes.
const std::array<CardOidRow, 7> cardOidTable{{
    {{"1.2.246.517.4.2.2.1", "1.2.246.517.4.2.3.1"}, "Oberthur", "IAS-ECC", &readCardInfoKeySizeRule1},
    {{"1.2.246.517.4.2.4.1", "1.2.246.517.4.2.5.1", "1.2.246.517.4.2.5.2", "1.2.246.517.4.2.5.3",
      "1.2.246.517.4.2.5.4"},
     "Idemia",
     "ID.me rev.2",
     &readCardInfoKeySizeRule2},
    {{"1.2.246.517.4.2.6.1", "1.2.246.517.4.2.7.1", "1.2.246.517.4.2.7.2", "1.2.246.517.4.2.7.3",
      "1.2.246.517.4.2.7.4"},
     "Idemia",
     "Cosmo X",
     &readCardInfoKeySizeRule2},
    {{"1.2.246.517.4.1.4"}, "Gemalto", "MultiApp v3.0", &readCardInfoKeySizeRule3},
    {{"1.2.246.517.4.1.5", "1.2.246.517.4.1.6"}, "Gemalto", "MultiApp v4.2", &readCardInfoKeySizeRule3},
    {{"1.2.246.517.4.1.7"}, "Gemalto", "MultiApp v5.0", &readCardInfoKeySizeRule3},
    {{"1.2.246.517.4.1.8"}, "Gemalto", "MultiApp v5.1", &readCardInfoKeySizeRule3},
}};

// Key-pair generation is told from the mechanism number, not from the operations the card lists.
// keepImplemented later narrows the flag to the RSA and EC generation mechanisms.
bool generatesKeyPair(CK_MECHANISM_TYPE type) {
    static constexpr CK_MECHANISM_TYPE keyPairMechanisms[] = {0x0,    0xA,    0x10,   0x20,   0x30,   0x1010,
                                                              0x1040, 0x1055, 0x1056, 0x1200, 0x140B, 0x4032};
    for (const auto mechanism : keyPairMechanisms) {
        if (mechanism == type) {
            return true;
        }
    }
    return false;
}

// Decides in mechanismFrom whether sizes come from the curve or from the card's rule. An EC
// mechanism left out here would be given RSA modulus sizes such as 1024 to 2048.
bool isEcMechanism(CK_MECHANISM_TYPE type) {
    return type == CKM_EC_KEY_PAIR_GEN || type == CKM_ECDSA || type == CKM_ECDSA_SHA1 ||
           type == CKM_ECDSA_SHA224 || type == CKM_ECDSA_SHA256 || type == CKM_ECDSA_SHA384 ||
           type == CKM_ECDSA_SHA512;
}

// The key sizes of an EC mechanism are those of its curves: the curve its parameters name, else
// the curves the module handles (P-256 and P-384). The card model's sizes are RSA moduli.
std::pair<CK_ULONG, CK_ULONG> ecKeySizes(const asn1::iso7816::AlgorithmInfo& algorithm) {
    // The comparison covers the whole DER object identifier, tag and length bytes included.
    // Parameters that are empty or in another form match neither curve and get the range 256 to
    // 384.
    static const Bytes p256{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    static const Bytes p384{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
    if (algorithm.parameters == p256) {
        return {256, 256};
    }
    if (algorithm.parameters == p384) {
        return {384, 384};
    }
    return {256, 384};
}

MechanismInfo mechanismFrom(const asn1::iso7816::AlgorithmInfo& algorithm, const KeySizeRule& rule) {
    MechanismInfo info;
    info.type = bytesToUint(algorithm.algorithm);
    const auto [minSize, maxSize] = isEcMechanism(info.type) ? ecKeySizes(algorithm) : rule(algorithm);
    info.minKeySize = minSize;
    info.maxKeySize = maxSize;
    const SupportedAlgorithms& operations = algorithm.supportedOperations;
    info.hw = true;
    // Encryption and verification need only the public key, so a card that deciphers is also
    // listed for encrypt and one that signs for verify. The reverse does not hold: encipher alone
    // gives no decrypt.
    info.encrypt = operations.encipher || operations.decipher;
    info.decrypt = operations.decipher;
    info.digest = operations.hash;
    info.sign = operations.computeSignature;
    info.verify = operations.verifySignature || operations.computeSignature;
    info.generateKeyPair = generatesKeyPair(info.type);
    info.derive = operations.generateKey;
    return info;
}

// Keeps only the mechanisms the module carries out itself: signing and verification with the
// schemes it knows, RSA deciphering and encryption, and key-pair generation. A mechanism that a card
// names but the module cannot use (another hash, key derivation) is not promised to hosts.
void keepImplemented(std::map<CK_MECHANISM_TYPE, MechanismInfo>& mechanisms) {
    for (auto it = mechanisms.begin(); it != mechanisms.end();) {
        const CK_MECHANISM_TYPE type = it->first;
        const bool signing = findSignatureScheme(type).has_value();
        const bool ciphering = isRsaCipherMechanism(type);
        const bool generating = type == CKM_RSA_PKCS_KEY_PAIR_GEN || type == CKM_EC_KEY_PAIR_GEN;
        if (!signing && !ciphering && !generating) {
            logInfo(fmt::format("The module does not carry out mechanism {:#x}; not listed", type));
            // erase invalidates the old iterator and returns the next entry, so the loop must not
            // advance again.
            it = mechanisms.erase(it);
            continue;
        }
        MechanismInfo& info = it->second;
        // These flags are only taken away, never added: a signature scheme that is no RSA cipher
        // loses encrypt and decrypt but keeps the sign and verify it had. An entry stays in the
        // map even if none of its flags is left.
        info.sign = info.sign && signing;
        info.verify = info.verify && signing;
        info.encrypt = info.encrypt && ciphering;
        info.decrypt = info.decrypt && ciphering;
        info.generateKeyPair = info.generateKeyPair && generating;
        info.signRecover = false;
        info.verifyRecover = false;
        info.derive = false;
        info.wrap = false;
        info.unwrap = false;
        ++it;
    }
}

// Cards that list only the hashing ECDSA mechanisms also do plain ECDSA.
void completeEcdsa(std::map<CK_MECHANISM_TYPE, MechanismInfo>& mechanisms) {
    if (mechanisms.count(CKM_ECDSA) != 0) {
        return;
    }
    // The first of these three that is present lends its sizes and flags: if CKM_ECDSA_SHA256 has
    // 256 bits and sign, CKM_ECDSA gets the same.
    for (const CK_MECHANISM_TYPE source : {CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA512}) {
        const auto found = mechanisms.find(source);
        if (found == mechanisms.end()) {
            continue;
        }
        logInfo("Card supports CKM_ECDSA_SHA_*. Add CKM_ECDSA to supported mechanisms.");
        MechanismInfo ecdsa = found->second;
        ecdsa.type = CKM_ECDSA;
        mechanisms.emplace(CKM_ECDSA, ecdsa);
        return;
    }
}

std::optional<Oid> readCardOid(const std::shared_ptr<SCardConnection>& connection, SelectState& state) {
    Bytes dir;
    try {
        dir = readFile(connection, state, {0x2F, 0x00});
    } catch (const ApduResponseException& e) {
        // Status 0x6A82 means file not found, which is expected of a blank card; other errors go
        // on to the caller.
        if (e.statusWord() != 0x6A82) {
            throw;
        }
        return std::nullopt;
    }
    const std::uint8_t* pos = dir.data();
    const TLVNode root = TLVNode::parse(pos, dir.data() + dir.size());
    // The path goes through tag 0x73 to tag 0x06, the ASN.1 object identifier.
    static const TlvPathElement steps[] = {{{0x73}, 0}, {{0x06}, 0}};
    const auto node = findTlvNodes(root, steps);
    if (!node) {
        return std::nullopt;
    }
    Oid oid = (*node)->oid();
    logMessage<LogLevel::DEBUG>("Card OID: {}", oid.toString());
    return oid;
}

} // namespace

// A card with OID 1.2.246.517.4.1.7 and no token information gives manufacturer "FINEID
// (Gemalto)", model "MultiApp v5.0", the default label, no mechanisms and tokenInitialized false.
CardInfo makeCardInfo(const std::optional<Oid>& cardOid, const CIAInfo* tokenInfo) {
    std::string maker = "Unknown";
    std::string model = "Unknown";
    const KeySizeRule* rule = &readCardInfoKeySizeRule0;
    if (!cardOid) {
        logWarning("EF.DIR not present on card.");
    } else {
        bool matched = false;
        for (const auto& row : cardOidTable) {
            for (const char* text : row.oids) {
                if (oidTextEquals(cardOid, text)) {
                    maker = row.maker;
                    model = row.model;
                    rule = row.rule;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                break;
            }
        }
    }

    CardInfo info;
    std::string manufacturerId = "FINEID";
    info.label = "Varakortti (tyhjä)";
    info.version = 1;
    if (tokenInfo != nullptr) {
        info.version = tokenInfo->version.at(0);
        manufacturerId = tokenInfo->manufacturerID;
        info.label = tokenInfo->label;
        if (tokenInfo->serialNumber) {
            info.serialNumber.assign(tokenInfo->serialNumber->begin(), tokenInfo->serialNumber->end());
        }
        if (tokenInfo->supportedAlgorithms) {
            for (const auto& algorithm : *tokenInfo->supportedAlgorithms) {
                const MechanismInfo mechanism = mechanismFrom(algorithm, *rule);
                // The first entry of a mechanism wins.
                info.mechanisms.emplace(mechanism.type, mechanism);
            }
        } else {
            logWarning("No supported algorithms found!");
        }
        // The order matters: keepImplemented can erase the hashing mechanism that completeEcdsa
        // copies from, and the added CKM_ECDSA has to pass the same filter.
        completeEcdsa(info.mechanisms);
        keepImplemented(info.mechanisms);
    }
    info.manufacturer = manufacturerId + " (" + maker + ")";
    info.model = model;
    info.tokenInitialized = cardOid.has_value() && tokenInfo != nullptr;
    return info;
}

CardInfo readCardInfo(std::shared_ptr<SCardConnection> connection, SelectState& state) {
    const std::optional<Oid> cardOid = readCardOid(connection, state);
    std::optional<CIAInfo> tokenInfo;
    try {
        tokenInfo = readTokenInfo(connection, state);
    } catch (const ApduResponseException& e) {
        if (e.statusWord() != 0x6A82) {
            throw;
        }
    }
    // The pointer is only lent for the call; makeCardInfo copies what it keeps.
    return makeCardInfo(cardOid, tokenInfo ? &*tokenInfo : nullptr);
}
