#pragma once
// Algorithm reference bytes of MSE SET: the high nibble names the hash (1 SHA-1, 3 SHA-224,
// 4 SHA-256, 5 SHA-384, 6 SHA-512), the low nibble the scheme (2 RSA PKCS #1 v1.5, 4 ECDSA,
// 5 RSASSA-PSS). A hash outside SHA-1 to SHA-512 logs a warning and throws
// SCException CannotSignHash (1104).

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>

std::uint8_t rsaAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm);
std::uint8_t ecdsaAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm);
std::uint8_t rsaPssAlgorithmReference(QCryptographicHash::Algorithm hashAlgorithm);

// The MSE SET data of an identity card: 80 01 algorithm, 84 01 key reference.
QByteArray citizenMseData(int kind, QCryptographicHash::Algorithm hashAlgorithm, int generation, int index,
                          bool pss);
