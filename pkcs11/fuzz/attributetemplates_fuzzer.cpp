// Builds CK_ATTRIBUTE templates, nested templates included, from the input and reads each into a
// public-key and a private-key template. Reading may only end in the result codes of the attribute
// family, or in the decoding exception of a malformed name; what was read is then printed,
// completed with defaults and written back, and must compare equal to what it wrote.
//
// Input: one flags byte, then entries. An entry is a type selector byte (an index into the types
// below, or 0xff followed by four bytes of a raw type), then for a nested-template type a count byte
// and that many nested entries followed by a length-mode byte, for any other type a length byte
// (0xff: a NULL pValue, the next byte its length) and that many value bytes.

#include <botan/exceptn.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <new>
#include <span>
#include <streambuf>
#include <vector>

#include "core/cryptoki.h"
#include "pkcs11objects/keytemplates.h"

namespace {

// The attribute family logs every refusal at ERROR; the harness discards those lines.
class DiscardingBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

constexpr std::array<CK_ATTRIBUTE_TYPE, 52> knownTypes{
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LABEL,
    CKA_UNIQUE_ID,
    CKA_VALUE,
    CKA_TRUSTED,
    CKA_KEY_TYPE,
    CKA_SUBJECT,
    CKA_ID,
    CKA_SENSITIVE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_SIGN,
    CKA_SIGN_RECOVER,
    CKA_VERIFY,
    CKA_VERIFY_RECOVER,
    CKA_DERIVE,
    CKA_START_DATE,
    CKA_END_DATE,
    CKA_MODULUS,
    CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,
    CKA_PRIME_2,
    CKA_EXPONENT_1,
    CKA_EXPONENT_2,
    CKA_COEFFICIENT,
    CKA_PUBLIC_KEY_INFO,
    CKA_EXTRACTABLE,
    CKA_LOCAL,
    CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE,
    CKA_KEY_GEN_MECHANISM,
    CKA_MODIFIABLE,
    CKA_COPYABLE,
    CKA_DESTROYABLE,
    CKA_ALWAYS_AUTHENTICATE,
    CKA_WRAP_WITH_TRUSTED,
    CKA_ALLOWED_MECHANISMS,
    CKA_WRAP_TEMPLATE,
    CKA_UNWRAP_TEMPLATE,
    CKA_DERIVE_TEMPLATE,
    CKA_ISSUER,
    CKA_EC_PARAMS,
    0x211,
    0x600,
    0x80000000,
    0xffffffff,
};

constexpr std::size_t maxEntries = 48;
constexpr int maxDepth = 3;

bool isTemplateType(CK_ATTRIBUTE_TYPE type) {
    return type == CKA_WRAP_TEMPLATE || type == CKA_UNWRAP_TEMPLATE || type == CKA_DERIVE_TEMPLATE;
}

class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> data) : rest(data) {}
    bool empty() const { return rest.empty(); }
    std::uint8_t byte() {
        if (rest.empty()) {
            return 0;
        }
        const std::uint8_t b = rest.front();
        rest = rest.subspan(1);
        return b;
    }
    std::span<const std::uint8_t> bytes(std::size_t count) {
        count = std::min(count, rest.size());
        auto taken = rest.first(count);
        rest = rest.subspan(count);
        return taken;
    }

private:
    std::span<const std::uint8_t> rest;
};

// Every value and nested array is a separate allocation of exactly the size the entry claims, so
// that the sanitizer sees any read past it.
class TemplateStore {
public:
    // The top-level template: entries until the input ends.
    const std::vector<CK_ATTRIBUTE>& parse(InputReader& input) {
        auto& entries = arrays.emplace_back();
        while (!input.empty() && entries.size() < maxEntries) {
            entries.push_back(parseEntry(input, 0));
        }
        return entries;
    }

private:
    CK_ATTRIBUTE parseEntry(InputReader& input, int depth) {
        const std::uint8_t selector = input.byte();
        CK_ATTRIBUTE_TYPE type = knownTypes[selector % knownTypes.size()];
        if (selector == 0xff) {
            type = 0;
            for (const auto b : input.bytes(4)) {
                type = (type << 8) | b;
            }
        }
        if (isTemplateType(type) && depth < maxDepth) {
            return parseNested(input, type, depth);
        }
        const std::uint8_t lengthCode = input.byte();
        if (lengthCode == 0xff) {
            return CK_ATTRIBUTE{type, nullptr, input.byte()};
        }
        const auto value = input.bytes(lengthCode);
        auto& stored = values.emplace_back(value.begin(), value.end());
        // An empty value still gets a pointer of its own.
        return CK_ATTRIBUTE{type, stored.empty() ? static_cast<void*>(&stored) : stored.data(),
                            static_cast<CK_ULONG>(stored.size())};
    }

    CK_ATTRIBUTE parseNested(InputReader& input, CK_ATTRIBUTE_TYPE type, int depth) {
        const std::size_t count = input.byte() % 8;
        std::vector<CK_ATTRIBUTE> nestedEntries;
        for (std::size_t i = 0; i < count && !input.empty(); ++i) {
            nestedEntries.push_back(parseEntry(input, depth + 1));
        }
        auto& stored = arrays.emplace_back(std::move(nestedEntries));
        const CK_ULONG size = static_cast<CK_ULONG>(stored.size() * sizeof(CK_ATTRIBUTE));
        void* pointer = stored.empty() ? static_cast<void*>(&stored) : stored.data();
        switch (input.byte() % 4) {
        case 0:
            return CK_ATTRIBUTE{type, pointer, size};
        case 1: // shorter than the array: a partial last entry
            return CK_ATTRIBUTE{type, pointer,
                                size - std::min<CK_ULONG>(size, 1 + input.byte() % sizeof(CK_ATTRIBUTE))};
        case 2:
            return CK_ATTRIBUTE{type, nullptr, size};
        default:
            return CK_ATTRIBUTE{type, pointer, 0};
        }
    }

    std::deque<std::vector<std::uint8_t>> values;
    std::deque<std::vector<CK_ATTRIBUTE>> arrays;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "attribute template check failed: %s\n", what);
    std::abort();
}

void requireFamilyResult(CK_RV rv) {
    switch (rv) {
    case CKR_OK:
    case CKR_ATTRIBUTE_READ_ONLY:
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_TEMPLATE_INCONSISTENT:
        return;
    default:
        fail("unexpected result code");
    }
}

// Writes every set attribute back (nested templates only as a length query) and compares.
void writeBack(const AbstractObject& object) {
    for (const auto& attribute : object.attributes()) {
        if (!attribute->isSet()) {
            continue;
        }
        CK_RV rv = CKR_OK;
        CK_ATTRIBUTE query{attribute->type, nullptr, 0};
        attribute->write(query, rv);
        if (rv != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            fail("length query refused");
        }
        if (isTemplateType(attribute->type)) {
            continue;
        }
        std::vector<std::uint8_t> buffer(query.ulValueLen + 1);
        CK_ATTRIBUTE entry{attribute->type, buffer.data(), query.ulValueLen};
        attribute->write(entry, rv);
        if (rv != CKR_OK || entry.ulValueLen != query.ulValueLen || !attribute->matches(entry)) {
            fail("written value does not match");
        }
    }
}

template <typename Template>
void readInto(std::span<const CK_ATTRIBUTE> entries, bool presets) {
    Template object;
    if (presets) {
        object.template attribute<attributes::Token>().value = CK_TRUE;
        object.template attribute<attributes::KeyType>().value = CKK_RSA;
        object.template attribute<attributes::Id>().readOnly = true;
        object.template attribute<attributes::Modulus>().readOnly = true;
    }
    CK_RV rv = CKR_OK;
    bool accepted = false;
    try {
        accepted = object.readTemplate(entries, rv);
    } catch (const Botan::Exception&) {
        return; // a name that does not decode: the call ends with CKR_GENERAL_ERROR
    } catch (const std::bad_alloc&) {
        return;
    }
    requireFamilyResult(rv);
    if (accepted != (rv == CKR_OK)) {
        fail("result and result code disagree");
    }
    static_cast<void>(object.toString(0));
    object.applyDefaults();
    writeBack(object);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static DiscardingBuffer discard;
    std::cerr.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(std::span<const std::uint8_t>(data, size));
    const std::uint8_t flags = input.byte();
    TemplateStore store;
    const auto& entries = store.parse(input);
    readInto<PublicKeyTemplate>(entries, (flags & 1) != 0);
    readInto<PrivateKeyTemplate>(entries, (flags & 2) != 0);
    return 0;
}
