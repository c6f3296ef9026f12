/*
 * Builds the server side of the SCS tests and the means to talk to it. The local CA comes first,
 * made once and then shared; the environment puts the card buffer, the engine and the server on
 * top of it, and curl trusts that same CA. Which cards take part is decided through the
 * process-wide settings, so the visible cards should be chosen before the server is used. Server
 * and clients share one thread, which is why clients are run with the event loop going.
 */
#include "scsfixture.h"

#include "SCSInterface/localca.h"
#include "SCSInterface/scsprovisioning.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "server/drivermessage.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

namespace scstest {

VisibleCards::VisibleCards(const QList<int>& cards) {
    Settings::instance()->setVirtualCard(false);
    QSet<QString> excluded;
    for (int index = 0; index <= kOrgEc; ++index) {
        if (!cards.contains(index)) {
            excluded.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(index))));
        }
    }
    Settings::instance()->setExcludedReaders(excluded);
}

// Empties the list instead of restoring an earlier one, so two of these objects must not overlap.
VisibleCards::~VisibleCards() {
    Settings::instance()->setExcludedReaders({});
}

QString caCertificatePath() {
    // The static initialiser runs the lambda on the first call only; later calls return the stored
    // path.
    static const QString path = [] {
        const QString provisioning = scsProvisioningPath();
        QByteArray passphrase;
        for (int i = 0; i < 24; ++i) {
            passphrase += char('a' + QRandomGenerator::global()->bounded(26));
        }
        testenv::writeFile(provisioning, "SCSBundlePassphrase=" + passphrase + "\n");
        QFile::setPermissions(provisioning, QFile::ReadOwner | QFile::WriteOwner);
        SCSServerIdentity identity;
        generateLocalCa(identity);
        return localca::caCertificatePath();
    }();
    return path;
}

ScsServerEnvironment::ScsServerEnvironment() {
    caCertificatePath();
    // Each object holds a pointer to the one before it, so the order here matters, and the
    // members' reverse destruction undoes it.
    buffer_ = std::make_unique<CardBuffer>();
    engine_ = std::make_unique<SCSInterface>(buffer_.get(), &identity_);
    server_ = std::make_unique<SCSServer>(engine_.get(), &identity_);
    // Another engineer's server may hold the port for a while: wait for it rather than fail.
    for (int attempt = 0; attempt < 180 && !server_->listenOnPort(kScsPort); ++attempt) {
        QThread::msleep(1000);
    }
}

ScsServerEnvironment::~ScsServerEnvironment() {
    server_->close();
}

bool ScsServerEnvironment::listening() const {
    return server_->isListening();
}

QString ScsServerEnvironment::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(kScsPort).arg(path);
}

ProcessResult curl(const QStringList& arguments, const QByteArray& input) {
    // The caller's arguments come last, so a second --max-time there overrides the 120 seconds.
    QStringList all{"-sS",
                    "--max-time",
                    "120",
                    "--cacert",
                    caCertificatePath(),
                    "-H",
                    QStringLiteral("Origin: %1").arg(QLatin1String(kOrigin))};
    all += arguments;
    return run(QStringLiteral("curl"), all, input);
}

QJsonObject json(const QByteArray& bytes) {
    return fromJsonBytes(bytes);
}

QString scratch(const QString& name) {
    return testenv::freshFolder(name);
}

} // namespace scstest
