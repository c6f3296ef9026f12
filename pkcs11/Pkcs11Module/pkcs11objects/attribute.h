#pragma once

#include <vector>

#include "core/cryptoki.h"

// One attribute value that crosses the Cryptoki interface: a value an application passes in, or
// one the module hands back. The type is fixed when the value is made.
class Attribute {
public:
    explicit Attribute(CK_ATTRIBUTE_TYPE attributeType) : attributeType(attributeType) {}
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;
    virtual ~Attribute();

    CK_ATTRIBUTE_TYPE type() const noexcept { return attributeType; }

    // The value as the application receives it.
    virtual std::vector<CK_BYTE> toBytes() const = 0;
    // Replaces the value by decoding bytes; a length the value type does not accept throws
    // CKR_ATTRIBUTE_VALUE_INVALID and leaves the value unchanged.
    virtual void fromBytes(const std::vector<CK_BYTE>& bytes) = 0;

private:
    const CK_ATTRIBUTE_TYPE attributeType;
};
