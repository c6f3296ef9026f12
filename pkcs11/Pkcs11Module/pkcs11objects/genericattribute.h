#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "abstractattribute.h"
#include "compiletimestring.h"
#include "core/cryptoki.h"

// The state that every attribute class adds to the interface: its value and the two checks that
// guard each exchange with an application's entry. CKA and Name are fixed per class; T is the
// value's type and Holder what keeps it (empty means not set).
template <CK_ATTRIBUTE_TYPE CKA, CompileTimeString Name, typename T, typename Holder = std::optional<T>>
class GenericAttribute : public AbstractAttribute {
public:
    using ValueType = T;
    static constexpr CK_ATTRIBUTE_TYPE attributeType = CKA;
    static constexpr std::string_view attributeName = Name.view();

    GenericAttribute() : AbstractAttribute(CKA) {}

    std::string_view name() const override { return attributeName; }
    bool isSet() const override { return static_cast<bool>(value); }

    // May the entry be read into this attribute. A value of fixed size (a number, a flag, a date)
    // needs exactly expectedLength bytes; one of variable size more than expectedLength.
    bool checkReadable(const CK_ATTRIBUTE& attribute, CK_ULONG expectedLength, CK_RV& rv) const {
        return attribute_detail::checkReadable(*this, attribute, expectedLength, hasFixedSize, rv);
    }

    // May the value be written into the entry.
    bool checkWritable(CK_ATTRIBUTE& attribute, CK_RV& rv) const {
        return attribute_detail::checkWritable(*this, attribute, rv);
    }

    Holder value;

protected:
    static constexpr bool hasFixedSize = std::is_trivially_copyable_v<T>;

    void requireType(const CK_ATTRIBUTE& attribute) const {
        if (attribute.type != CKA) {
            attribute_detail::throwTypeMismatch(CKA, attributeName, attribute.type);
        }
    }
};
