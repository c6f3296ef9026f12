#pragma once
// The per-user local certificate authority that makes the SCS server trusted: the CA
// certificate "scsca.cer" (PEM) and the server bundle "scscert.pfx" (PKCS #12 with the server
// key and certificate for 127.0.0.1 and localhost) in the user's local data folder, and both
// certificates in the local machine's ROOT store.

#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QDir>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

class SCSServerIdentity;

// "Velmora Oy/Velmora ID" in the user's local data folder (as far as those folders exist).
QDir localScsDataDir();
// The CA from "scsca.cer", read on every call; null when missing or not a certificate.
QSslCertificate loadCaCertificate();
// "-installSCSCA": makes a new CA, server certificate and both files (removing the old ones
// first) and adds the certificates to ROOT. Failures are logged; always 0.
int generateLocalCa(SCSServerIdentity& identity);
// "-uninstallSCSCA": removes from ROOT the certificates this application added, then the files.
int removeLocalCa(SCSServerIdentity& identity);

namespace localca {

inline constexpr const char* kCaName = "Velmora ID Local SCS CA";
inline constexpr const char* kServerName = "127.0.0.1";
// 825 days.
inline constexpr long kValiditySeconds = 71280000L;

QString caCertificatePath();
QString serverBundlePath();

QSslKey loadServerKey();
QSslCertificate loadServerCertificate(const QString& path);

scs::EvpPkeyPtr generateRsaKey();
// 64 random bits, bit 63 cleared, bit 48 set when nothing above it is: 2^48 to 2^63 - 1.
bool setRandomSerialNumber(X509* certificate);

// Adds the certificate and records its SHA-1 thumbprint as one this application added.
void addToRootStore(const QByteArray& der);
// Deletes from ROOT the certificates recorded by addToRootStore; nothing else.
void removeFromRootStore();
void deleteLocalCaFiles();

// The thumbprints (upper-case hex SHA-1) recorded as added to ROOT, kept under the
// application's machine registry key next to the store.
QStringList addedRootThumbprints();

} // namespace localca
