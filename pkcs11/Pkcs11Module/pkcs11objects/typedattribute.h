#pragma once

#include "attribute.h"

namespace attributes {

// An attribute whose value has the type T; the holders of values reach attributes through it.
template <typename T>
class TypedAttribute : public Attribute {
public:
    using ValueType = T;
    using Attribute::Attribute;

    virtual T get() const = 0;
    virtual void set(const T& value) = 0;
    virtual bool equals(const T& value) const = 0;
};

} // namespace attributes
