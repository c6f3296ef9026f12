#pragma once
// The secrets of the command server certificate, provisioned with the installation in a file of
// their own outside the program: the built-in bundle and its passphrase, the key and
// certificate that sign the certificate request, and the DES key and IV of the stored bundle
// password. The file must belong to the user and be readable by nobody else.
//
// Format: one "Name=value" a line, the value taken as written after the first "="; lines
// starting with "#" and empty lines are skipped. Relative paths are relative to the file.
//   BuiltInBundle=BuiltInCert_Prod.pfx
//   BuiltInBundlePassphrase=...
//   RequestSigningKey=signing.key          (RSA, PEM, PKCS #8)
//   RequestSigningCertificate=signing.der  (X.509, DER)
//   CertificatePasswordKey=........        (8 bytes)
//   CertificatePasswordIV=........         (8 bytes)

#include <QByteArray>
#include <QString>

class CertificateProvisioning {
public:
    // Where the installation puts the file: "provisioning.conf" in the program folder.
    static QString defaultPath();

    // Reads the file. A missing file, one that other users can read or that another user owns,
    // gives empty values and a warning; the values themselves are never logged.
    static CertificateProvisioning load(const QString& path);

    // True when the file itself, or a key file, may be used: owned by this user, no access for
    // group or others.
    static bool isPrivateFile(const QString& path);

    // The request-signing key in PEM, read at each use; empty when unusable.
    QByteArray readSigningKey() const;
    // The request-signing certificate in DER.
    QByteArray readSigningCertificate() const;

    bool loaded = false;
    QString builtInBundlePath;
    QString builtInBundlePassphrase;
    QString signingKeyPath;
    QString signingCertificatePath;
    QByteArray desKey;
    QByteArray desIv;
};
