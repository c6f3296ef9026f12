#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "genericattribute.h"

// The private components of an RSA key. Their values are never written to the log.
constexpr bool isPrivateKeyComponent(CK_ATTRIBUTE_TYPE type) noexcept {
    switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
        return true;
    default:
        return false;
    }
}

template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name, typename T>
class ArrayAttribute;

// An attribute holding a list of elements: bytes (CK_BYTE) or mechanism types (CK_ULONG). In an
// entry the list is its elements' bytes, at least one byte; a mechanism list must be a whole
// number of CK_ULONG values.
template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name, typename E>
class ArrayAttribute<CKA, Name, std::vector<E>> final : public GenericAttribute<CKA, Name, std::vector<E>> {
    static_assert(std::is_same_v<E, CK_BYTE> || std::is_same_v<E, CK_ULONG>, "unsupported element type");

public:
    bool matches(const CK_ATTRIBUTE& attribute) const override {
        if (attribute.pValue == nullptr) {
            return false;
        }
        const auto& held = this->value.value();
        return attribute_detail::entryEquals(attribute, held.data(), held.size() * sizeof(E));
    }

    std::string toString(int indent) const override {
        std::string text = attribute_detail::indentation(indent);
        text += fmt::format("{}:", this->name());
        const auto& held = this->value.value();
        if constexpr (isPrivateKeyComponent(CKA)) {
            static_cast<void>(held);
            text += " <redacted>";
        } else {
            for (const E element : held) {
                if constexpr (std::is_same_v<E, CK_BYTE>) {
                    text += fmt::format(" {:02x}", element);
                } else {
                    text += fmt::format(" {}", element);
                }
            }
        }
        return text;
    }

    bool read(const CK_ATTRIBUTE& attribute, CK_RV& rv) override {
        this->requireType(attribute);
        if (!this->checkReadable(attribute, 0, rv)) {
            return false;
        }
        if (attribute.ulValueLen % sizeof(E) != 0) {
            attribute_detail::refuseValue(*this, rv);
            return false;
        }
        std::vector<E> taken(attribute.ulValueLen / sizeof(E));
        std::memcpy(taken.data(), attribute.pValue, taken.size() * sizeof(E));
        this->value = std::move(taken);
        return true;
    }

    void write(CK_ATTRIBUTE& attribute, CK_RV& rv) const override {
        if (!this->checkWritable(attribute, rv)) {
            return;
        }
        const auto& held = this->value.value();
        attribute_detail::writeBytes(*this, attribute, held.data(), held.size() * sizeof(E), rv);
    }
};
