#pragma once

#include <map>

#include "core/cryptoki.h"
#include "scardoperations/pkcs15files.h"

// What the object store hands the card objects besides the PKCS #15 records.

// Which list of the object directory named a certificate's directory (CertificateRecord::category).
enum CertificateSource : std::int32_t {
    CERTIFICATE_SOURCE_CERTIFICATES = 0, // tag A4
    CERTIFICATE_SOURCE_TRUSTED = 1,      // tag A5
    CERTIFICATE_SOURCE_USEFUL = 2,       // tag A6
};

// The token's supported algorithms: the card's algorithm reference to the mechanism type, ordered
// by the reference bytes (a reference that is a prefix of a longer one comes first).
using MechanismsByReference = std::map<Bytes, CK_MECHANISM_TYPE>;
