#pragma once

#include <optional>
#include <string>
#include <vector>

#include "attributedatatype.h"

// The byte forms of the seven value types, as they cross the Cryptoki interface in the platform's
// native layout. decodeValue gives false for a length the type does not accept and then leaves the
// value alone.
namespace attribute_encoding {

std::vector<CK_BYTE> encodeValue(CK_ULONG value);
std::vector<CK_BYTE> encodeValue(CK_BBOOL value);
std::vector<CK_BYTE> encodeValue(const std::string& value);
std::vector<CK_BYTE> encodeValue(const std::vector<CK_BYTE>& value);
std::vector<CK_BYTE> encodeValue(const std::optional<CK_DATE>& value);
std::vector<CK_BYTE> encodeValue(const std::vector<CK_ATTRIBUTE>& value);
std::vector<CK_BYTE> encodeValue(const std::vector<CK_ULONG>& value);

bool decodeValue(const std::vector<CK_BYTE>& bytes, CK_ULONG& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, CK_BBOOL& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, std::string& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_BYTE>& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, std::optional<CK_DATE>& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_ATTRIBUTE>& value);
bool decodeValue(const std::vector<CK_BYTE>& bytes, std::vector<CK_ULONG>& value);

bool valuesEqual(CK_ULONG a, CK_ULONG b);
bool valuesEqual(CK_BBOOL a, CK_BBOOL b);
bool valuesEqual(const std::string& a, const std::string& b);
bool valuesEqual(const std::vector<CK_BYTE>& a, const std::vector<CK_BYTE>& b);
bool valuesEqual(const std::optional<CK_DATE>& a, const std::optional<CK_DATE>& b);
// Records compare by type, length and the bytes at their pointers.
bool valuesEqual(const std::vector<CK_ATTRIBUTE>& a, const std::vector<CK_ATTRIBUTE>& b);
bool valuesEqual(const std::vector<CK_ULONG>& a, const std::vector<CK_ULONG>& b);

} // namespace attribute_encoding
