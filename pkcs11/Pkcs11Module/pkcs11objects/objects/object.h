#pragma once

#include <vector>

#include "core/cryptoki.h"
#include "pkcs11objects/attribute.h"

namespace objects {

// A card object as host applications see it: a key or a certificate with its attributes.
class Object {
public:
    explicit Object(std::vector<CK_BYTE> objectId) : id(std::move(objectId)) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    virtual CK_OBJECT_CLASS objectClass() const = 0;
    // Fills the attribute with the object's value of its type.
    virtual void getAttribute(Attribute& attribute) const = 0;
    virtual void setAttribute(const Attribute& attribute) = 0;
    // Whether the object has the attribute's type with an equal value.
    virtual bool matchAttribute(const Attribute& attribute) const = 0;
    virtual void commitChanges() = 0;
    virtual void rollbackChanges() = 0;

    // The kind prefix ("Crt ", "PuK ", "PrK ") followed by the card object's iD.
    const std::vector<CK_BYTE>& objectId() const noexcept { return id; }
    // 0 until the object store registers the object.
    CK_OBJECT_HANDLE handle() const noexcept { return objectHandle; }
    void setHandle(CK_OBJECT_HANDLE newHandle) noexcept { objectHandle = newHandle; }

private:
    const std::vector<CK_BYTE> id;
    CK_OBJECT_HANDLE objectHandle = 0;
};

} // namespace objects
