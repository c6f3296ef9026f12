#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "genericattribute.h"

// An attribute whose value is a nested object template T, given in an entry as an array of
// CK_ATTRIBUTE entries (pValue the first entry, ulValueLen the array's size in bytes). The nested
// template is built by the first read that passes the checks and kept from then on.
template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name, typename T>
class TemplateAttribute final : public GenericAttribute<CKA, Name, T, std::shared_ptr<T>> {
public:
    // Compares the array entry by entry with the nested template's attributes in ascending type
    // order. A nested attribute without a value matches nothing.
    bool matches(const CK_ATTRIBUTE& attribute) const override {
        if (attribute.pValue == nullptr) {
            return false;
        }
        const auto& nested = heldAttributes();
        if (attribute.ulValueLen != nested.size() * sizeof(CK_ATTRIBUTE)) {
            return false;
        }
        const auto* entries = static_cast<const CK_ATTRIBUTE*>(attribute.pValue);
        for (std::size_t i = 0; i < nested.size(); ++i) {
            if (!nested[i]->isSet() || !nested[i]->matches(entries[i])) {
                return false;
            }
        }
        return true;
    }

    std::string toString(int indent) const override {
        std::string text = attribute_detail::indentation(indent);
        text += fmt::format("{}: {}", this->name(), held().toString(indent + 1));
        return text;
    }

    bool read(const CK_ATTRIBUTE& attribute, CK_RV& rv) override {
        this->requireType(attribute);
        if (!this->checkReadable(attribute, 0, rv)) {
            return false;
        }
        if (attribute.ulValueLen % sizeof(CK_ATTRIBUTE) != 0) {
            attribute_detail::refuseValue(*this, rv);
            return false;
        }
        if (!this->value) {
            this->value = std::make_shared<T>();
        }
        const std::span<const CK_ATTRIBUTE> entries(static_cast<const CK_ATTRIBUTE*>(attribute.pValue),
                                                    attribute.ulValueLen / sizeof(CK_ATTRIBUTE));
        return this->value->readTemplate(entries, rv);
    }

    // Writes each nested attribute into the matching entry of the caller's array, whose pValue
    // and ulValueLen are the buffer for that one value.
    void write(CK_ATTRIBUTE& attribute, CK_RV& rv) const override {
        if (!this->checkWritable(attribute, rv)) {
            return;
        }
        const auto& nested = heldAttributes();
        const std::size_t length = nested.size() * sizeof(CK_ATTRIBUTE);
        if (attribute.pValue == nullptr || attribute.ulValueLen < length) {
            attribute_detail::writeBytes(*this, attribute, nullptr, length, rv);
            return;
        }
        auto* entries = static_cast<CK_ATTRIBUTE*>(attribute.pValue);
        for (std::size_t i = 0; i < nested.size(); ++i) {
            entries[i].type = nested[i]->type;
            nested[i]->write(entries[i], rv);
        }
        attribute.ulValueLen = length;
    }

private:
    const T& held() const {
        if (!this->value) {
            throw std::bad_optional_access();
        }
        return *this->value;
    }
    const auto& heldAttributes() const { return held().attributes(); }
};
