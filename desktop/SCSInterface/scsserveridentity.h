#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

// The SCS server's TLS identity: the key and certificate from "scscert.pfx" and the bytes of
// "scsca.cer", each loaded from disk on first use and kept for the life of the record.
class SCSServerIdentity {
public:
    SCSServerIdentity();

    // Null while loading fails; the next call tries again.
    QSslKey key();
    QSslCertificate certificate();
    // Empty while "scsca.cer" cannot be read.
    QByteArray caCertificateBytes();

private:
    QSslKey key_;
    QSslCertificate certificate_;
    QByteArray caFileBytes_;
};
