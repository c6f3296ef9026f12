#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <botan/pkix_types.h>
#include <fmt/format.h>

#include "genericattribute.h"

namespace x509dn_detail {

// Decodes a Name from the start of the bytes; bytes after its end are ignored. Throws the
// library's decoding exception for bytes that are no Name.
Botan::X509_DN decodeName(const std::vector<std::uint8_t>& bytes);

// The DER encoding of a name (SEQUENCE tag, length, contents).
std::vector<std::uint8_t> encodeName(const Botan::X509_DN& name);

} // namespace x509dn_detail

// An attribute holding an X.501 distinguished name, given in an entry as its DER encoding.
template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name>
class X509DNAttribute final : public GenericAttribute<CKA, Name, Botan::X509_DN> {
public:
    bool matches(const CK_ATTRIBUTE& attribute) const override {
        if (attribute.pValue == nullptr) {
            return false;
        }
        const auto encoded = encoding();
        return attribute_detail::entryEquals(attribute, encoded.data(), encoded.size());
    }

    std::string toString(int indent) const override {
        return fmt::format("{}{}: {}", attribute_detail::indentation(indent), this->name(),
                           this->value ? this->value->to_string() : std::string());
    }

    bool read(const CK_ATTRIBUTE& attribute, CK_RV& rv) override {
        this->requireType(attribute);
        if (!this->checkReadable(attribute, 0, rv)) {
            return false;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(attribute.pValue);
        // Decoded apart first, so that bytes which are no Name leave the held value as it was.
        this->value =
            x509dn_detail::decodeName(std::vector<std::uint8_t>(bytes, bytes + attribute.ulValueLen));
        return true;
    }

    void write(CK_ATTRIBUTE& attribute, CK_RV& rv) const override {
        if (!this->checkWritable(attribute, rv)) {
            return;
        }
        const auto encoded = encoding();
        attribute_detail::writeBytes(*this, attribute, encoded.data(), encoded.size(), rv);
    }

    // The held name's encoding; empty without a name.
    std::vector<std::uint8_t> encoding() const {
        return this->value ? x509dn_detail::encodeName(*this->value) : std::vector<std::uint8_t>();
    }
};
