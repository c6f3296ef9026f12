#pragma once

#include <memory>

#include "typedattributedefaultimpl.h"

namespace attributes {

// A container for a value that goes to the application, filled from an object's attribute.
template <typename T>
class ApplicationExpectedAttribute final : public TypedAttributeDefaultImpl<T> {
public:
    using TypedAttributeDefaultImpl<T>::TypedAttributeDefaultImpl;
    ~ApplicationExpectedAttribute() override = default;
};

} // namespace attributes

// An empty container of the attribute type's value type; fails for types without a value type as
// makeProvidedAttribute does.
std::unique_ptr<Attribute> makeExpectedAttribute(CK_ATTRIBUTE_TYPE type);
