/*
 * Gives the node hierarchy's virtual destructor its one out-of-line definition.
 */
#include "attributehandlernode.h"

namespace attributeHandlers {

AttributeHandlerNode::~AttributeHandlerNode() = default;

} // namespace attributeHandlers
