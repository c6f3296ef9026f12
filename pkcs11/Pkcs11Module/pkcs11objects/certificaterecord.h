#pragma once

#include <map>

#include "cryptoki.h"
#include "parsing/certificate.h"

// Which list of the object directory named a certificate's directory.
enum CertificateSource : int {
    CERTIFICATE_SOURCE_CERTIFICATES = 0, // tag A4
    CERTIFICATE_SOURCE_TRUSTED = 1,      // tag A5
    CERTIFICATE_SOURCE_USEFUL = 2,       // tag A6
};

// A certificate as the object store reads it from the card.
struct CertificateRecord {
    Certificate certificate;
    int certificateSource = CERTIFICATE_SOURCE_CERTIFICATES;
    Bytes path; // of the certificate file
};

// The token's supported algorithms: the card's algorithm reference to the mechanism type, ordered
// by the reference bytes (a reference that is a prefix of a longer one comes first).
using MechanismsByReference = std::map<Bytes, CK_MECHANISM_TYPE>;
