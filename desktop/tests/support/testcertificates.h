#pragma once
// X.509 certificates made while the tests run (no key material is kept in the repository).

#include <QByteArray>
#include <QList>
#include <QPair>

namespace testenv {

enum class KeyType { Rsa2048, EcP256 };

struct CertificateRequest {
    // Name entries as (short name, UTF-8 value), in order, e.g. {"CN", "Tester"}, {"SN", "Surname"}.
    QList<QPair<QByteArray, QByteArray>> subject;
    QList<QPair<QByteArray, QByteArray>> issuer;
    KeyType key = KeyType::EcP256;
    long serial = 1;
    // Valid from now for this many days.
    long validDays = 365;
};

// A DER certificate with the given names, signed by a throw-away key.
QByteArray makeCertificateDer(const CertificateRequest& request);

} // namespace testenv
