#pragma once

#include <memory>
#include <span>
#include <vector>

#include "pkcs11objects/attribute.h"
#include "pkcs11objects/objects/object.h"

// The attributes of a C_FindObjectsInit template, each with a copy of the application's value.
// A type the module holds no value of is a valid query that no object answers: such a template
// matches nothing.
class SearchTemplate {
public:
    // A NULL value pointer is CKR_ARGUMENTS_BAD, a length the value type does not accept
    // CKR_ATTRIBUTE_VALUE_INVALID.
    explicit SearchTemplate(std::span<const CK_ATTRIBUTE> entries);

    // Whether the object has every attribute of the template with an equal value.
    bool matches(const objects::Object& object) const;

private:
    std::vector<std::unique_ptr<Attribute>> attributes;
    bool matchesNothing = false;
};
