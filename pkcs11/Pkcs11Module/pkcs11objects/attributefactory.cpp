#include <string>

#include <fmt/format.h>

#include "applicationexpectedattribute.h"
#include "applicationprovidedattribute.h"
#include "attributetypenames.h"
#include "core/internalexception.h"
#include "core/logging.h"

AttributeValueKind attributeValueKind(CK_ATTRIBUTE_TYPE type) noexcept {
    const auto kind = attributeValueKindOf(type);
    if (kind != AttributeValueKind::Unknown) {
        return kind;
    }
    return std::string_view(attributeTypeName(type)) == "Unknown attribute" ? AttributeValueKind::Unknown
                                                                            : AttributeValueKind::NoValueType;
}

namespace {

// Makes an empty attribute of the value type that the table gives the type, as Family<T>.
template <template <typename> class Family>
std::unique_ptr<Attribute> makeEmpty(CK_ATTRIBUTE_TYPE type) {
    switch (attributeValueKind(type)) {
    case AttributeValueKind::ULong:
        return std::make_unique<Family<attribute_types::ULong>>(type);
    case AttributeValueKind::Bool:
        return std::make_unique<Family<attribute_types::Bool>>(type);
    case AttributeValueKind::Utf8:
        return std::make_unique<Family<attribute_types::Utf8>>(type);
    case AttributeValueKind::Bytes:
        return std::make_unique<Family<attribute_types::ByteString>>(type);
    case AttributeValueKind::Date:
        return std::make_unique<Family<attribute_types::Date>>(type);
    case AttributeValueKind::AttributeList:
        return std::make_unique<Family<attribute_types::AttributeList>>(type);
    case AttributeValueKind::ULongList:
        return std::make_unique<Family<attribute_types::ULongList>>(type);
    case AttributeValueKind::NoValueType:
        throw InternalException(SOURCE_LOCATION,
                                fmt::format("No AttributeDataTypeImpl for CK_ATTRIBUTE_TYPE value {}", type));
    case AttributeValueKind::Unknown:
        break;
    }
    logFatal(fmt::format("Unknown attribute {:x}", type));
    throw PkcsException(SOURCE_LOCATION, CKR_ATTRIBUTE_TYPE_INVALID);
}

} // namespace

std::unique_ptr<Attribute> makeProvidedAttribute(const CK_ATTRIBUTE& entry) {
    if (entry.pValue == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
    const auto* first = static_cast<const CK_BYTE*>(entry.pValue);
    return makeProvidedAttribute(entry.type, std::vector<CK_BYTE>(first, first + entry.ulValueLen));
}

std::unique_ptr<Attribute> makeProvidedAttribute(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> bytes) {
    auto attribute = makeEmpty<attributes::ApplicationProvidedAttribute>(type);
    attribute->fromBytes(bytes);
    return attribute;
}

std::unique_ptr<Attribute> makeExpectedAttribute(CK_ATTRIBUTE_TYPE type) {
    return makeEmpty<attributes::ApplicationExpectedAttribute>(type);
}
