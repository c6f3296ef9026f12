// Self-signed test certificates made with OpenSSL when the tests run.
#pragma once

#include "common/Bytes.h"

#include <string>

// keyType: "rsa2048" or "p256"/"p384". Returns the certificate's DER bytes.
Bytes MakeCertificate(const std::string& keyType, const std::string& commonName);
// The DER RSAPublicKey or EC point of a certificate, for independent checks.
Bytes Sha1(const Bytes& data);
Bytes Sha256(const Bytes& data);
