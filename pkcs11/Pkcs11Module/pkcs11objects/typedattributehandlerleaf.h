/*
 * Binds a leaf handler to one attribute type fixed at compile time. findHandler answers a run-time
 * lookup with this handler or null, and serves gives the matching answer at compile time.
 */
#pragma once

#include "attributehandlerleaf.h"
#include "core/logging.h"

namespace attributeHandlers {

// A handler that serves the one attribute type CKA.
template <CK_ATTRIBUTE_TYPE CKA>
class TypedAttributeHandlerLeaf : public AttributeHandlerLeaf {
public:
    static constexpr CK_ATTRIBUTE_TYPE attributeType = CKA;
    template <CK_ATTRIBUTE_TYPE Type>
    static constexpr bool serves = Type == CKA;

    const AttributeHandlerLeaf* findHandler(const Attribute& attribute) const override {
        logMessage<LogLevel::TRACE>("Attribute type: {} {}", attribute.type(), CKA);
        return attribute.type() == CKA ? this : nullptr;
    }
};

} // namespace attributeHandlers
