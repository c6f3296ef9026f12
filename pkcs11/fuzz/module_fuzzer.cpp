// The whole module over arbitrary card answers: the fuzz input is what the card in the one reader
// answers (see cardanswers.h), and each run goes through the Cryptoki interface as a host does:
// C_Initialize, the slot list, slot and token information, mechanisms, a session per slot, every
// object found and its attributes, login, signing and decryption with each private key, logout and
// C_Finalize.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "cardanswers.h"
#include "core/ckrnames.h"
#include "core/cryptoki.h"
#include "objectstore.h"

namespace {

// Every call's result must be a defined Cryptoki code; the harness goes on after a failure.
CK_RV check(CK_RV rv) {
    if (std::strcmp(ckrName(rv), "Invalid error code") == 0) {
        std::fprintf(stderr, "undefined result 0x%lx\n", static_cast<unsigned long>(rv));
        std::abort();
    }
    return rv;
}

constexpr CK_ULONG maxObjects = 64;

std::vector<CK_OBJECT_HANDLE> findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG count) {
    std::vector<CK_OBJECT_HANDLE> found;
    if (C_FindObjectsInit(session, search, count) != CKR_OK) {
        return found;
    }
    std::array<CK_OBJECT_HANDLE, 8> batch{};
    CK_ULONG got = 0;
    while (found.size() < maxObjects && C_FindObjects(session, batch.data(), batch.size(), &got) == CKR_OK &&
           got > 0) {
        found.insert(found.end(), batch.begin(), batch.begin() + std::min<CK_ULONG>(got, batch.size()));
    }
    check(C_FindObjectsFinal(session));
    return found;
}

// Reads the attributes a host reads: the sizes first, then the values; every byte given back is
// touched so that the sanitizer sees a value longer than what was written.
void readAttributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    static const CK_ATTRIBUTE_TYPE types[] = {
        CKA_CLASS,
        CKA_TOKEN,
        CKA_PRIVATE,
        CKA_LABEL,
        CKA_ID,
        CKA_VALUE,
        CKA_KEY_TYPE,
        CKA_MODULUS,
        CKA_MODULUS_BITS,
        CKA_PUBLIC_EXPONENT,
        CKA_EC_PARAMS,
        CKA_EC_POINT,
        CKA_SUBJECT,
        CKA_ISSUER,
        CKA_SERIAL_NUMBER,
        CKA_CERTIFICATE_TYPE,
        CKA_SIGN,
        CKA_DECRYPT,
        CKA_ENCRYPT,
        CKA_VERIFY,
        CKA_ALWAYS_AUTHENTICATE,
        CKA_START_DATE,
        CKA_END_DATE,
        CKA_ALLOWED_MECHANISMS,
        CKA_PUBLIC_KEY_INFO,
        CKA_CHECK_VALUE,
        CKA_SENSITIVE,
        CKA_EXTRACTABLE,
        CKA_LOCAL,
    };
    std::vector<CK_ATTRIBUTE> attributes;
    for (const CK_ATTRIBUTE_TYPE type : types) {
        attributes.push_back(CK_ATTRIBUTE{type, nullptr, 0});
    }
    check(C_GetAttributeValue(session, object, attributes.data(), attributes.size()));
    std::vector<std::vector<std::uint8_t>> values;
    values.reserve(attributes.size());
    for (auto& attribute : attributes) {
        const bool available =
            attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION && attribute.ulValueLen < 1u << 20;
        values.emplace_back(available ? attribute.ulValueLen : 0);
        attribute.pValue = available ? values.back().data() : nullptr;
        attribute.ulValueLen = available ? attribute.ulValueLen : 0;
    }
    if (check(C_GetAttributeValue(session, object, attributes.data(), attributes.size())) != CKR_OK) {
        return;
    }
    volatile std::uint8_t sum = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            continue;
        }
        if (attributes[i].ulValueLen > values[i].size()) {
            std::abort(); // a length beyond the buffer the host gave
        }
        for (std::size_t b = 0; b < attributes[i].ulValueLen; ++b) {
            sum = sum + values[i][b];
        }
    }
}

CK_ULONG ulongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                        CK_ULONG fallback) {
    CK_ULONG value = fallback;
    CK_ATTRIBUTE attribute{type, &value, sizeof value};
    if (C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) {
        return fallback;
    }
    return value;
}

CK_BBOOL boolAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE attribute{type, &value, sizeof value};
    if (C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) {
        return CK_FALSE;
    }
    return value;
}

std::vector<std::uint8_t> bytesAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                         CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK || attribute.ulValueLen > 4096) {
        return {};
    }
    std::vector<std::uint8_t> value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) {
        return {};
    }
    value.resize(attribute.ulValueLen);
    return value;
}

// A two-call data operation: the length, then the output.
template <typename Call>
void twoCalls(Call call) {
    CK_ULONG length = 0;
    if (call(nullptr, &length) != CKR_OK || length > 1u << 16) {
        return;
    }
    std::vector<CK_BYTE> output(length);
    if (call(output.data(), &length) == CKR_OK && length > output.size()) {
        std::abort();
    }
}

void useKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const std::string& pin) {
    const CK_ULONG keyType = ulongAttribute(session, key, CKA_KEY_TYPE, CKK_RSA);
    const bool rsa = keyType == CKK_RSA;
    const bool contextLogin = boolAttribute(session, key, CKA_ALWAYS_AUTHENTICATE) == CK_TRUE;
    std::string copy = pin;
    const auto loginAgain = [&] {
        if (contextLogin) {
            check(C_Login(session, CKU_CONTEXT_SPECIFIC, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()),
                          copy.size()));
        }
    };

    std::array<CK_BYTE, 32> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<CK_BYTE>(i * 7 + 1);
    }
    if (boolAttribute(session, key, CKA_SIGN) == CK_TRUE) {
        // RSA signs a SHA-256 DigestInfo, ECDSA the digest itself.
        std::vector<CK_BYTE> input;
        if (rsa) {
            input = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        }
        input.insert(input.end(), digest.begin(), digest.end());
        CK_MECHANISM mechanism{rsa ? CKM_RSA_PKCS : CKM_ECDSA, nullptr, 0};
        if (check(C_SignInit(session, &mechanism, key)) == CKR_OK) {
            loginAgain();
            twoCalls([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                return C_Sign(session, input.data(), input.size(), out, length);
            });
        }
    }
    if (rsa && boolAttribute(session, key, CKA_DECRYPT) == CK_TRUE) {
        // A ciphertext made with the matching public key, so a real card decrypts it.
        std::vector<CK_BYTE> ciphertext(256, 0x5a);
        const std::vector<std::uint8_t> id = bytesAttribute(session, key, CKA_ID);
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        std::vector<std::uint8_t> idCopy = id;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &publicClass, sizeof publicClass},
                                 {CKA_ID, idCopy.data(), idCopy.size()}};
        const auto publicKeys = findObjects(session, search, 2);
        if (!publicKeys.empty()) {
            CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
            if (C_EncryptInit(session, &mechanism, publicKeys.front()) == CKR_OK) {
                CK_ULONG length = ciphertext.size() * 2;
                ciphertext.resize(length);
                if (C_Encrypt(session, digest.data(), digest.size(), ciphertext.data(), &length) == CKR_OK) {
                    ciphertext.resize(std::min<CK_ULONG>(length, ciphertext.size()));
                }
            }
        }
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        if (check(C_DecryptInit(session, &mechanism, key)) == CKR_OK) {
            loginAgain();
            twoCalls([&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
                return C_Decrypt(session, ciphertext.data(), ciphertext.size(), out, length);
            });
        }
    }
}

void useSlot(CK_SLOT_ID slot, const std::string& pin) {
    CK_SLOT_INFO slotInfo{};
    check(C_GetSlotInfo(slot, &slotInfo));
    CK_TOKEN_INFO tokenInfo{};
    if (check(C_GetTokenInfo(slot, &tokenInfo)) != CKR_OK) {
        return;
    }
    CK_ULONG mechanismCount = 0;
    if (C_GetMechanismList(slot, nullptr, &mechanismCount) == CKR_OK && mechanismCount < 256) {
        std::vector<CK_MECHANISM_TYPE> mechanisms(mechanismCount);
        if (C_GetMechanismList(slot, mechanisms.data(), &mechanismCount) == CKR_OK) {
            for (CK_ULONG i = 0; i < std::min<CK_ULONG>(mechanismCount, mechanisms.size()); ++i) {
                CK_MECHANISM_INFO info{};
                check(C_GetMechanismInfo(slot, mechanisms[i], &info));
            }
        }
    }
    CK_SESSION_HANDLE session = 0;
    if (check(C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)) != CKR_OK) {
        return;
    }
    CK_SESSION_INFO sessionInfo{};
    check(C_GetSessionInfo(session, &sessionInfo));
    const auto objects = findObjects(session, nullptr, 0);
    if (std::getenv("VELMORA_FUZZ_LOG") != nullptr) {
        std::fprintf(stderr, "slot %lu: %zu objects\n", static_cast<unsigned long>(slot), objects.size());
    }
    for (const CK_OBJECT_HANDLE object : objects) {
        readAttributes(session, object);
    }
    std::string copy = pin;
    if (check(C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size())) ==
        CKR_OK) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE search{CKA_CLASS, &keyClass, sizeof keyClass};
        for (const CK_OBJECT_HANDLE key : findObjects(session, &search, 1)) {
            readAttributes(session, key);
            useKey(session, key, pin);
        }
        check(C_Logout(session));
    }
    check(C_CloseSession(session));
}

// Swallows the module's log lines.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The module logs to std::cerr, a line per connection: kept off unless VELMORA_FUZZ_LOG is set.
    // The sanitizers and libFuzzer write to the descriptor directly and are not affected.
    if (std::getenv("VELMORA_FUZZ_LOG") == nullptr) {
        static NullBuffer nothing;
        std::cerr.rdbuf(&nothing);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& card = cardanswers::Card::instance();
    card.load(data, size);

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (check(C_Initialize(&args)) != CKR_OK) {
        return 0;
    }
    CK_INFO info{};
    check(C_GetInfo(&info));
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    if (check(C_GetSlotList(CK_FALSE, nullptr, &count)) == CKR_OK && count > 0 && count < 64) {
        slots.resize(count);
        if (check(C_GetSlotList(CK_FALSE, slots.data(), &count)) == CKR_OK) {
            slots.resize(std::min<CK_ULONG>(count, slots.size()));
            // Two slots per reader: authentication (PIN1) first, then signature (PIN2).
            for (std::size_t i = 0; i < slots.size(); ++i) {
                useSlot(slots[i], i % 2 == 0 ? "1234" : "123456");
            }
        } else {
            slots.clear();
        }
    }
    // The reader goes, so that the next run starts without this run's slots; nothing of the
    // slots may stay behind (the object stores of gone slots were once kept for good).
    std::vector<std::weak_ptr<ObjectStore>> stores;
    for (const CK_SLOT_ID slot : slots) {
        stores.push_back(objectStoreOfSlot(slot));
    }
    card.setReaderPresent(false);
    count = 0;
    check(C_GetSlotList(CK_FALSE, nullptr, &count));
    check(C_Finalize(nullptr));
    for (const auto& store : stores) {
        if (!store.expired()) {
            std::fprintf(stderr, "the object store of a removed slot is kept\n");
            std::abort();
        }
    }
    card.endRecording();
    return 0;
}
