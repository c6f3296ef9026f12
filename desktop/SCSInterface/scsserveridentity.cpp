/*
 * Fills each member through localca on its first request and afterwards answers from memory, so
 * files replaced on disk are noticed only by a new object.
 */
#include "SCSInterface/scsserveridentity.h"

#include "SCSInterface/localca.h"
#include "core/messagelogger.h"

#include <QFile>

SCSServerIdentity::SCSServerIdentity() = default;

QSslKey SCSServerIdentity::key() {
    if (key_.isNull()) {
        key_ = localca::loadServerKey();
    }
    return key_;
}

QSslCertificate SCSServerIdentity::certificate() {
    if (certificate_.isNull()) {
        certificate_ = localca::loadServerCertificate(localca::serverBundlePath());
    }
    return certificate_;
}

QByteArray SCSServerIdentity::caCertificateBytes() {
    // Emptiness is the only sign of "not loaded", so a failed open or an empty file leads to
    // another read on the next call.
    if (caFileBytes_.isEmpty()) {
        QFile file(localca::caCertificatePath());
        if (!file.open(QIODevice::ReadOnly)) {
            MessageLogger::instance()->log(QStringLiteral("Failed to open CA file"), MessageLogger::Warning,
                                           true);
            return {};
        }
        caFileBytes_ = file.readAll();
    }
    return caFileBytes_;
}
