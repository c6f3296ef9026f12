#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/cryptoki.h"

// One PKCS #11 attribute of an object template or of a search template entry.
//
// Failures are reported through a result code shared by all entries of one template: an operation
// stores its code only while that code is still CKR_OK, so the first failure is the one returned,
// and every refusal is logged at ERROR. Exceptions are kept for misuse by the module itself.
class AbstractAttribute {
public:
    explicit AbstractAttribute(CK_ATTRIBUTE_TYPE attributeType) : type(attributeType) {}
    AbstractAttribute(const AbstractAttribute&) = delete;
    AbstractAttribute& operator=(const AbstractAttribute&) = delete;
    virtual ~AbstractAttribute();

    // The CKA_ name of the attribute.
    virtual std::string_view name() const = 0;
    // Whether the attribute holds a value.
    virtual bool isSet() const = 0;
    // Whether the entry carries the value that the attribute holds. The entry's type is not compared.
    virtual bool matches(const CK_ATTRIBUTE& attribute) const = 0;
    // The attribute for the log, indented by the given number of tabs.
    virtual std::string toString(int indent) const = 0;
    // Takes the value of an application's entry; true when it was taken.
    virtual bool read(const CK_ATTRIBUTE& attribute, CK_RV& rv) = 0;
    // Hands the value to an application's entry: length query, buffer check, copy.
    virtual void write(CK_ATTRIBUTE& attribute, CK_RV& rv) const = 0;

    const CK_ATTRIBUTE_TYPE type;
    // The application may not supply this attribute; guards read only.
    bool readOnly = false;
    // The value may not be handed out; guards write only.
    bool sensitive = false;
};

// Helpers shared by every kind of attribute.
namespace attribute_detail {

// Stores failure in rv unless an earlier failure is already there.
inline void storeFirstFailure(CK_RV& rv, CK_RV failure) noexcept {
    if (rv == CKR_OK) {
        rv = failure;
    }
}

// indent tab characters; a negative indent throws std::length_error.
std::string indentation(int indent);

// The exception for an entry handed to an attribute of another type.
[[noreturn]] void throwTypeMismatch(CK_ATTRIBUTE_TYPE expected, std::string_view name, CK_ATTRIBUTE_TYPE got);

// The read checks: type, read-only mark, then pValue and length. A value of fixed size needs a
// length of exactly expectedLength, a value of variable size a length above it.
bool checkReadable(const AbstractAttribute& attribute, const CK_ATTRIBUTE& entry, CK_ULONG expectedLength,
                   bool fixedSize, CK_RV& rv);

// The write checks: type, then the sensitive mark. A refusal makes the entry's length unavailable.
bool checkWritable(const AbstractAttribute& attribute, CK_ATTRIBUTE& entry, CK_RV& rv);

// Logs "{} value is invalid." and stores CKR_ATTRIBUTE_VALUE_INVALID.
void refuseValue(const AbstractAttribute& attribute, CK_RV& rv);

// Hands length bytes to the entry in the PKCS #11 manner: without a buffer only the length is
// reported; a buffer that is too small gets nothing, the length needed and CKR_BUFFER_TOO_SMALL.
// Returns whether the bytes were copied.
bool writeBytes(const AbstractAttribute& attribute, CK_ATTRIBUTE& entry, const void* data, std::size_t length,
                CK_RV& rv);

// Whether the entry holds exactly these bytes (a NULL pValue never does).
bool entryEquals(const CK_ATTRIBUTE& entry, const void* data, std::size_t length) noexcept;

} // namespace attribute_detail
