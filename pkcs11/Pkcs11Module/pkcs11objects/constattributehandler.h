/*
 * Serves an attribute whose value is part of the handler's type: reading copies the constant out,
 * matching compares with it, and writing is refused.
 */
#pragma once

#include <type_traits>

#include "attributedatatype.h"
#include "core/pkcsexception.h"
#include "typedattribute.h"
#include "typedattributehandlerleaf.h"

namespace attributeHandlers {

// A constant V of type T for the attribute type CKA; it holds nothing.
template <CK_ATTRIBUTE_TYPE CKA, typename T, T V>
class ConstAttributeHandler : public TypedAttributeHandlerLeaf<CKA> {
    static_assert(std::is_same_v<T, AttributeDataType<CKA>>,
                  "a handler holds its attribute type's value type");

public:
    using ValueType = T;
    // Checked by AttributeHandlerCollection::setValue, which rejects constants at compile time.
    static constexpr bool storesValue = false;

    // The cast tests only the value type, not the attribute type, so the handler has to be picked
    // by type first, as findHandler does. Another value type throws std::bad_cast.
    void readInto(Attribute& attribute) const override {
        dynamic_cast<attributes::TypedAttribute<T>&>(attribute).set(V);
    }

    void writeFrom(const Attribute&) const override {
        throw PkcsException(SOURCE_LOCATION, CKR_ATTRIBUTE_READ_ONLY);
    }

    bool matches(const Attribute& attribute) const override {
        return dynamic_cast<const attributes::TypedAttribute<T>&>(attribute).equals(V);
    }

    static constexpr T value() noexcept { return V; }
};

} // namespace attributeHandlers
