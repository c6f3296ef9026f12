#pragma once

#include <memory>
#include <vector>

#include "typedattributedefaultimpl.h"

namespace attributes {

// A value that an application passed in: a search template entry or a value to set.
template <typename T>
class ApplicationProvidedAttribute final : public TypedAttributeDefaultImpl<T> {
public:
    using TypedAttributeDefaultImpl<T>::TypedAttributeDefaultImpl;
    ~ApplicationProvidedAttribute() override = default;
};

} // namespace attributes

// The value of one of an application's template entries. A NULL pValue is CKR_ARGUMENTS_BAD,
// whatever the length; a length the value type does not accept CKR_ATTRIBUTE_VALUE_INVALID; a type
// the module knows without a value type an internal error; any other type CKR_ATTRIBUTE_TYPE_INVALID.
std::unique_ptr<Attribute> makeProvidedAttribute(const CK_ATTRIBUTE& entry);
std::unique_ptr<Attribute> makeProvidedAttribute(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> bytes);
