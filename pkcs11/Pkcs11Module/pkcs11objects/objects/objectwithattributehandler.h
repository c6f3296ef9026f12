#pragma once

#include <fmt/format.h>

#include "core/logging.h"
#include "core/pkcsexception.h"
#include "object.h"
#include "pkcs11objects/attributehandlerleaf.h"

namespace objects {

// The attribute side of a card object over a handler collection, the object's whole attribute
// state.
template <typename Collection>
class ObjectWithAttributeHandler : public virtual Object {
public:
    explicit ObjectWithAttributeHandler(std::vector<CK_BYTE> objectId) : Object(std::move(objectId)) {}

    CK_OBJECT_CLASS objectClass() const override { return handlers.template value<CKA_CLASS>(); }

    void getAttribute(Attribute& attribute) const override {
        const auto* handler = findOrThrow(attribute);
        if (const CK_RV rv = checkAttributeAccess(attribute); rv != CKR_OK) {
            throw PkcsException(SOURCE_LOCATION, rv);
        }
        handler->readInto(attribute);
    }

    void setAttribute(const Attribute& attribute) override { findOrThrow(attribute)->writeFrom(attribute); }

    bool matchAttribute(const Attribute& attribute) const override {
        const auto* handler = handlers.findHandler(attribute);
        if (handler == nullptr) {
            return false;
        }
        if (const CK_RV rv = checkAttributeAccess(attribute); rv != CKR_OK) {
            throw PkcsException(SOURCE_LOCATION, rv);
        }
        return handler->matches(attribute);
    }

    // Whether the attribute may be read or compared, once its handler is found.
    virtual CK_RV checkAttributeAccess(const Attribute&) const { return CKR_OK; }

protected:
    Collection handlers;

private:
    const attributeHandlers::AttributeHandlerLeaf* findOrThrow(const Attribute& attribute) const {
        const auto* handler = handlers.findHandler(attribute);
        if (handler == nullptr) {
            logDebug("Throwing...");
            throw PkcsException(SOURCE_LOCATION, CKR_ATTRIBUTE_TYPE_INVALID,
                                fmt::format("Attribute: 0x{:X}", attribute.type()));
        }
        return handler;
    }
};

} // namespace objects
