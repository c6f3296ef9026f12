#pragma once

#include "core/cryptoki.h"

// The identifier of the PKCS #11 constant for an attribute type, for log lines; "Unknown attribute"
// for a type without a name. The text is static and never NULL.
const char* attributeTypeName(CK_ATTRIBUTE_TYPE type) noexcept;

// Whether a mechanism is anything but CKM_RSA_PKCS.
bool isNotRsaPkcs(CK_MECHANISM_TYPE mechanism) noexcept;
