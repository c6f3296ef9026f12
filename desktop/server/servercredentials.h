#pragma once

#include <QSslCertificate>
#include <QSslKey>

// The TLS identity loaded from a bundle; both null when loading failed.
struct ServerCredentials {
    QSslCertificate certificate;
    QSslKey key;
};
