#pragma once

#include "attributeencoding.h"
#include "core/pkcsexception.h"
#include "typedattribute.h"

namespace attributes {

// Holds one value of type T with the byte form and comparison of its value type.
template <typename T>
class TypedAttributeDefaultImpl : public TypedAttribute<T> {
public:
    using TypedAttribute<T>::TypedAttribute;

    std::vector<CK_BYTE> toBytes() const override { return attribute_encoding::encodeValue(value); }

    void fromBytes(const std::vector<CK_BYTE>& bytes) override {
        if (!attribute_encoding::decodeValue(bytes, value)) {
            throw PkcsException(SOURCE_LOCATION, CKR_ATTRIBUTE_VALUE_INVALID);
        }
    }

    T get() const override { return value; }
    void set(const T& newValue) override { value = newValue; }
    bool equals(const T& other) const override { return attribute_encoding::valuesEqual(value, other); }

private:
    T value{};
};

} // namespace attributes
