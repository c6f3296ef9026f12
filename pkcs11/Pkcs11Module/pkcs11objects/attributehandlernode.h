#pragma once

#include "attribute.h"

namespace attributeHandlers {

class AttributeHandlerLeaf;

// A node of a card object's attribute declaration: one handler or a collection of nodes.
class AttributeHandlerNode {
public:
    AttributeHandlerNode() = default;
    AttributeHandlerNode(const AttributeHandlerNode&) = default;
    AttributeHandlerNode& operator=(const AttributeHandlerNode&) = default;
    virtual ~AttributeHandlerNode();

    // The first handler, in declaration order and depth first, that serves the attribute's type.
    virtual const AttributeHandlerLeaf* findHandler(const Attribute& attribute) const = 0;
};

} // namespace attributeHandlers
