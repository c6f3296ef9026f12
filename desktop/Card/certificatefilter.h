#pragma once
// The SCS request's certificate selector applied to one certificate.

#include "Card/scsselector.h"

#include <QSslCertificate>
#include <QString>
#include <QStringList>

// Whether the certificate may be offered for the selector: issuer (printed or "base64:" DER of
// the issuer name), authority key identifier, key usages (a certificate with digitalSignature
// only for content type "data") and key algorithm. An empty list skips its check.
bool filterCertificateByKeyUsage(const QSslCertificate& certificate, const SCSSelector& selector,
                                 const QString& contentType);

// The issuer name as the selector compares it: short names, the RDNs in reverse order, ", "
// between them, RFC 2253 escaping. Empty when it cannot be printed.
QString printedIssuerName(const QSslCertificate& certificate);
// "base64:" and the standard Base64 of the issuer name's DER; empty when it cannot be encoded.
QString base64IssuerName(const QSslCertificate& certificate);
// The algorithm of the certificate's public key; QSsl::Opaque when OpenSSL cannot read the key.
// (QSslCertificate::publicKey() dereferences the missing key of such a certificate.)
QSsl::KeyAlgorithm certificateKeyAlgorithm(const QSslCertificate& certificate);
// The names of the key-usage bits set in the certificate; empty without the extension.
QStringList keyUsageNames(const QSslCertificate& certificate);
