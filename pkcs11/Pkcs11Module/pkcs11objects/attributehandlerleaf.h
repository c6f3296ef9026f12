#pragma once

#include "attributehandlernode.h"

namespace attributeHandlers {

// The handler of one attribute type.
class AttributeHandlerLeaf : public AttributeHandlerNode {
public:
    // Gives the attribute the handler's value.
    virtual void readInto(Attribute& attribute) const = 0;
    // Card objects are read-only: always throws CKR_ATTRIBUTE_READ_ONLY.
    virtual void writeFrom(const Attribute& attribute) const = 0;
    // Whether the attribute's value equals the handler's, by the attribute's own comparison.
    virtual bool matches(const Attribute& attribute) const = 0;
};

} // namespace attributeHandlers
