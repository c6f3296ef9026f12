#include "attributeencoding.h"

#include <algorithm>
#include <cstring>

#include "core/conversions.h"

namespace attribute_encoding {

namespace {

// Elements of fixed width laid out one after another, as the platform holds them.
template <typename Element>
std::vector<CK_BYTE> encodeArray(const std::vector<Element>& elements) {
    std::vector<CK_BYTE> bytes(elements.size() * sizeof(Element));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), elements.data(), bytes.size());
    }
    return bytes;
}

template <typename Element>
bool decodeArray(const std::vector<CK_BYTE>& bytes, std::vector<Element>& elements) {
    if (bytes.size() % sizeof(Element) != 0) {
        return false;
    }
    std::vector<Element> decoded(bytes.size() / sizeof(Element));
    if (!bytes.empty()) {
        std::memcpy(decoded.data(), bytes.data(), bytes.size());
    }
    elements = std::move(decoded);
    return true;
}

} // namespace

std::vector<CK_BYTE> encodeValue(CK_ULONG value) {
    std::vector<CK_BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

std::vector<CK_BYTE> encodeValue(CK_BBOOL value) {
    return {value};
}

std::vector<CK_BYTE> encodeValue(const std::string& value) {
    return {value.begin(), value.end()};
}

std::vector<CK_BYTE> encodeValue(const std::vector<CK_BYTE>& value) {
    return value;
}

std::vector<CK_BYTE> encodeValue(const std::optional<CK_DATE>& value) {
    if (!value) {
        return {};
    }
    std::vector<CK_BYTE> bytes(sizeof(CK_DATE));
    std::memcpy(bytes.data(), &*value, sizeof(CK_DATE));
    return bytes;
}

std::vector<CK_BYTE> encodeValue(const std::vector<CK_ATTRIBUTE>& value) {
    return encodeArray(value);
}

std::vector<CK_BYTE> encodeValue(const std::vector<CK_ULONG>& value) {
    return encodeArray(value);
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, CK_ULONG& value) {
    if (bytes.size() != sizeof value) {
        return false;
    }
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, CK_BBOOL& value) {
    if (bytes.size() != 1) {
        return false;
    }
    value = bytes[0];
    return true;
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, std::string& value) {
    value.assign(bytes.begin(), bytes.end());
    return true;
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_BYTE>& value) {
    value = bytes;
    return true;
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, std::optional<CK_DATE>& value) {
    if (bytes.empty()) {
        value.reset();
        return true;
    }
    if (bytes.size() != sizeof(CK_DATE)) {
        return false;
    }
    CK_DATE date{};
    std::memcpy(&date, bytes.data(), sizeof date);
    value = date;
    return true;
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_ATTRIBUTE>& value) {
    return decodeArray(bytes, value);
}

bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_ULONG>& value) {
    return decodeArray(bytes, value);
}

bool valuesEqual(CK_ULONG a, CK_ULONG b) {
    return a == b;
}

bool valuesEqual(CK_BBOOL a, CK_BBOOL b) {
    return a == b;
}

bool valuesEqual(const std::string& a, const std::string& b) {
    return a == b;
}

bool valuesEqual(const std::vector<CK_BYTE>& a, const std::vector<CK_BYTE>& b) {
    return a == b;
}

bool valuesEqual(const std::optional<CK_DATE>& a, const std::optional<CK_DATE>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return datesEqual(*a, *b);
}

bool valuesEqual(const std::vector<CK_ATTRIBUTE>& a, const std::vector<CK_ATTRIBUTE>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const CK_ATTRIBUTE& x, const CK_ATTRIBUTE& y) { return attributesEqual(x, y); });
}

bool valuesEqual(const std::vector<CK_ULONG>& a, const std::vector<CK_ULONG>& b) {
    return a == b;
}

} // namespace attribute_encoding
