#include "abstractattribute.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/logging.h"

AbstractAttribute::~AbstractAttribute() = default;

namespace attribute_detail {

std::string indentation(int indent) {
    if (indent < 0) {
        throw std::length_error("string too long");
    }
    return std::string(static_cast<std::size_t>(indent), '\t');
}

void throwTypeMismatch(CK_ATTRIBUTE_TYPE expected, std::string_view name, CK_ATTRIBUTE_TYPE got) {
    throw std::invalid_argument(
        fmt::format("Attribute type mismatch. Expected {} ({}) got {}.", expected, name, got));
}

bool checkReadable(const AbstractAttribute& attribute, const CK_ATTRIBUTE& entry, CK_ULONG expectedLength,
                   bool fixedSize, CK_RV& rv) {
    if (entry.type != attribute.type) {
        logAttributeTypeMismatch("{} type is invalid ({} != {}).", std::string(attribute.name()),
                                 attribute.type, entry.type);
        storeFirstFailure(rv, CKR_ATTRIBUTE_TYPE_INVALID);
        return false;
    }
    if (attribute.readOnly) {
        logAttributeProblem("{} is read-only.", std::string(attribute.name()));
        storeFirstFailure(rv, CKR_ATTRIBUTE_READ_ONLY);
        return false;
    }
    const bool lengthFits =
        fixedSize ? entry.ulValueLen == expectedLength : entry.ulValueLen > expectedLength;
    if (entry.pValue != nullptr && lengthFits) {
        return true;
    }
    refuseValue(attribute, rv);
    return false;
}

bool checkWritable(const AbstractAttribute& attribute, CK_ATTRIBUTE& entry, CK_RV& rv) {
    if (entry.type != attribute.type) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        logAttributeTypeMismatch("{} type is invalid ({} != {}).", std::string(attribute.name()),
                                 attribute.type, entry.type);
        storeFirstFailure(rv, CKR_ATTRIBUTE_TYPE_INVALID);
        return false;
    }
    if (attribute.sensitive) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        logAttributeProblem("{} is sensitive.", std::string(attribute.name()));
        storeFirstFailure(rv, CKR_ATTRIBUTE_SENSITIVE);
        return false;
    }
    return true;
}

void refuseValue(const AbstractAttribute& attribute, CK_RV& rv) {
    logAttributeProblem("{} value is invalid.", std::string(attribute.name()));
    storeFirstFailure(rv, CKR_ATTRIBUTE_VALUE_INVALID);
}

bool writeBytes(const AbstractAttribute& attribute, CK_ATTRIBUTE& entry, const void* data, std::size_t length,
                CK_RV& rv) {
    if (entry.pValue == nullptr) {
        entry.ulValueLen = length;
        return false;
    }
    if (entry.ulValueLen < length) {
        logBufferTooSmall("{} value does not fit into the provided buffer ({} B < {} B).",
                          std::string(attribute.name()), entry.ulValueLen, length);
        entry.ulValueLen = length;
        storeFirstFailure(rv, CKR_BUFFER_TOO_SMALL);
        return false;
    }
    if (length != 0) {
        std::memcpy(entry.pValue, data, length);
    }
    entry.ulValueLen = length;
    return true;
}

bool entryEquals(const CK_ATTRIBUTE& entry, const void* data, std::size_t length) noexcept {
    if (entry.pValue == nullptr || entry.ulValueLen != length) {
        return false;
    }
    return length == 0 || std::memcmp(entry.pValue, data, length) == 0;
}

} // namespace attribute_detail
