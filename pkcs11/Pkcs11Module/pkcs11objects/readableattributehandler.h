/*
 * Keeps one attribute value in memory and serves it for reading and comparison, while refusing
 * writes that come from an attribute. The owner fills the value through store; readInto then hands
 * it to the given attribute, and matches compares the two.
 */
#pragma once

#include <type_traits>
#include <utility>

#include "attributedatatype.h"
#include "core/pkcsexception.h"
#include "typedattribute.h"
#include "typedattributehandlerleaf.h"

namespace attributeHandlers {

// A stored value of type T for the attribute type CKA, value-initialised until the object's
// constructor stores the card's value.
template <CK_ATTRIBUTE_TYPE CKA, typename T>
class ReadableAttributeHandler : public TypedAttributeHandlerLeaf<CKA> {
    static_assert(std::is_same_v<T, AttributeDataType<CKA>>,
                  "a handler holds its attribute type's value type");

public:
    using ValueType = T;
    static constexpr bool storesValue = true;

    void readInto(Attribute& attribute) const override {
        // The attribute must carry the value type T: the cast of a reference throws std::bad_cast
        // for another one.
        dynamic_cast<attributes::TypedAttribute<T>&>(attribute).set(stored);
    }

    void writeFrom(const Attribute&) const override {
        throw PkcsException(SOURCE_LOCATION, CKR_ATTRIBUTE_READ_ONLY);
    }

    bool matches(const Attribute& attribute) const override {
        return dynamic_cast<const attributes::TypedAttribute<T>&>(attribute).equals(stored);
    }

    const T& value() const noexcept { return stored; }
    void store(T value) { stored = std::move(value); }

private:
    T stored{};
};

} // namespace attributeHandlers
