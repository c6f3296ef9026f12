/*
 * Moves one plain value between its held form and a caller's CK_ATTRIBUTE entry, and compares or
 * prints it. The kind of value is settled at compile time. bytesOf and lengthOf give texts and
 * fixed-size values one common byte view, so matches and write need no cases of their own.
 */
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "genericattribute.h"

// An attribute holding one plain value: a CK_ULONG number, a CK_BBOOL flag, a UTF-8 text or a
// CK_DATE. Numbers, flags and dates occupy exactly sizeof(T) bytes in an entry; a text is its bytes
// as given (at least one, no terminating NUL, not checked to be UTF-8).
template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name, typename T>
class ScalarAttribute final : public GenericAttribute<CKA, Name, T> {
    static constexpr bool isText = std::is_same_v<T, std::u8string>;
    static constexpr bool isNumber = std::is_same_v<T, CK_ULONG> || std::is_same_v<T, CK_BBOOL>;
    static_assert(isText || isNumber || std::is_same_v<T, CK_DATE>, "unsupported scalar value type");

public:
    bool matches(const CK_ATTRIBUTE& attribute) const override {
        if (attribute.pValue == nullptr) {
            return false;
        }
        // value() throws when nothing is held, so callers test isSet first, as
        // TemplateAttribute::matches does.
        const T& held = this->value.value();
        return attribute_detail::entryEquals(attribute, bytesOf(held), lengthOf(held));
    }

    std::string toString(int indent) const override {
        std::string text = attribute_detail::indentation(indent);
        text += fmt::format("{}: ", this->name());
        if constexpr (isNumber) {
            // An unset number prints as 0.
            const auto number = static_cast<unsigned long long>(this->value.value_or(T{}));
            // The width is two characters for the 0x prefix plus two digits per byte: a one-byte
            // CK_TRUE prints as "1 (= 0x01)", and an eight-byte number gets a width of 18.
            text += fmt::format("{0} (= {0:#0{1}x})", number, 2 + 2 * sizeof(T));
        } else {
            text += "<struct value>";
        }
        return text;
    }

    bool read(const CK_ATTRIBUTE& attribute, CK_RV& rv) override {
        this->requireType(attribute);
        // A text passes 0 because its length varies; the other kinds pass their exact size.
        if (!this->checkReadable(attribute, isText ? 0 : sizeof(T), rv)) {
            return false;
        }
        if constexpr (isText) {
            const auto* bytes = static_cast<const char8_t*>(attribute.pValue);
            this->value = std::u8string(bytes, bytes + attribute.ulValueLen);
        } else {
            T taken;
            // Copying the bytes avoids relying on the caller's pointer being aligned for T.
            std::memcpy(&taken, attribute.pValue, sizeof(T));
            this->value = taken;
        }
        return true;
    }

    void write(CK_ATTRIBUTE& attribute, CK_RV& rv) const override {
        if (!this->checkWritable(attribute, rv)) {
            return;
        }
        const T& held = this->value.value();
        attribute_detail::writeBytes(*this, attribute, bytesOf(held), lengthOf(held), rv);
    }

private:
    // The pointer leads into held, so it is valid only while that object lives unchanged; callers
    // therefore bind the held value by reference.
    static const void* bytesOf(const T& held) {
        if constexpr (isText) {
            return held.data();
        } else {
            return &held;
        }
    }
    static std::size_t lengthOf(const T& held) {
        if constexpr (isText) {
            return held.size();
        } else {
            return sizeof(T);
        }
    }
};
