#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/cryptoki.h"

// The value types of attributes, and the table that gives every attribute type its value type.

// The seven value types.
enum class AttributeValueKind {
    ULong,
    Bool,
    Utf8,
    Bytes,
    Date,
    AttributeList,
    ULongList,
    // A type the module knows by name but holds no value of.
    NoValueType,
    // A type outside the table, vendor-defined types included.
    Unknown,
};

namespace attribute_types {
using ULong = CK_ULONG;
using Bool = CK_BBOOL;
using Utf8 = std::string;
using ByteString = std::vector<CK_BYTE>;
using Date = std::optional<CK_DATE>;
using AttributeList = std::vector<CK_ATTRIBUTE>;
using ULongList = std::vector<CK_ULONG>;
} // namespace attribute_types

// The value kind of an attribute type. Types without a value type are told apart from unknown
// ones by the name table: a named type without a value kind is NoValueType.
constexpr AttributeValueKind attributeValueKindOf(CK_ATTRIBUTE_TYPE type) noexcept {
    switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_CERTIFICATE_CATEGORY:
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
    case CKA_NAME_HASH_ALGORITHM:
    case CKA_KEY_TYPE:
    case CKA_MODULUS_BITS:
    case CKA_KEY_GEN_MECHANISM:
    case CKA_HW_FEATURE_TYPE:
    case CKA_MECHANISM_TYPE:
    case CKA_PROFILE_ID:
        return AttributeValueKind::ULong;
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_TRUSTED:
    case CKA_SENSITIVE:
    case CKA_ENCRYPT:
    case CKA_DECRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_SIGN:
    case CKA_SIGN_RECOVER:
    case CKA_VERIFY:
    case CKA_VERIFY_RECOVER:
    case CKA_DERIVE:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_COPYABLE:
    case CKA_DESTROYABLE:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED:
        return AttributeValueKind::Bool;
    case CKA_LABEL:
    case CKA_UNIQUE_ID:
    case CKA_APPLICATION:
    case CKA_URL:
        return AttributeValueKind::Utf8;
    case CKA_VALUE:
    case CKA_ISSUER:
    case CKA_SERIAL_NUMBER:
    case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
    case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
    case CKA_CHECK_VALUE:
    case CKA_SUBJECT:
    case CKA_ID:
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_PUBLIC_KEY_INFO:
    case CKA_EC_PARAMS:
    case CKA_EC_POINT:
    case CKA_DERIVE_TEMPLATE:
        return AttributeValueKind::Bytes;
    case CKA_START_DATE:
    case CKA_END_DATE:
        return AttributeValueKind::Date;
    case CKA_WRAP_TEMPLATE:
    case CKA_UNWRAP_TEMPLATE:
        return AttributeValueKind::AttributeList;
    case CKA_ALLOWED_MECHANISMS:
        return AttributeValueKind::ULongList;
    default:
        return AttributeValueKind::Unknown;
    }
}

// The value kind with the name table's verdict on types that have no value kind.
AttributeValueKind attributeValueKind(CK_ATTRIBUTE_TYPE type) noexcept;

template <AttributeValueKind Kind>
struct AttributeValueType;
template <>
struct AttributeValueType<AttributeValueKind::ULong> {
    using type = attribute_types::ULong;
};
template <>
struct AttributeValueType<AttributeValueKind::Bool> {
    using type = attribute_types::Bool;
};
template <>
struct AttributeValueType<AttributeValueKind::Utf8> {
    using type = attribute_types::Utf8;
};
template <>
struct AttributeValueType<AttributeValueKind::Bytes> {
    using type = attribute_types::ByteString;
};
template <>
struct AttributeValueType<AttributeValueKind::Date> {
    using type = attribute_types::Date;
};
template <>
struct AttributeValueType<AttributeValueKind::AttributeList> {
    using type = attribute_types::AttributeList;
};
template <>
struct AttributeValueType<AttributeValueKind::ULongList> {
    using type = attribute_types::ULongList;
};

// The value type of an attribute type, when the module is built; a type without one does not build.
template <CK_ATTRIBUTE_TYPE CKA>
struct AttributeDataTypeImpl {
    using type = typename AttributeValueType<attributeValueKindOf(CKA)>::type;
};

template <CK_ATTRIBUTE_TYPE CKA>
using AttributeDataType = typename AttributeDataTypeImpl<CKA>::type;
