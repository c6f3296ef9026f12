#pragma once
// The SCS server of these tests, put together as the tray object does: a local CA and server
// certificate made for the test program, the card buffer over the simulated cards, SCSInterface
// and SCSServer on 127.0.0.1:53952. Clients are real programs (curl, openssl, python3,
// chromium) run while the event loop serves the server and the card dialogs.

#include "Card/cardbuffer.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserver.h"
#include "SCSInterface/scsserveridentity.h"
#include "support/processresult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace scstest {

inline constexpr quint16 kScsPort = 53952;
inline const char* kOrigin = "https://shop.example";

// The profiles of cards.txt, by index.
inline constexpr int kIdRsa = 0;
inline constexpr int kIdEc = 1;
inline constexpr int kOrgRsa = 2;
inline constexpr int kOrgEc = 3;

// Only the readers of the given cards are seen, for the life of the object.
class VisibleCards {
public:
    explicit VisibleCards(const QList<int>& cards);
    ~VisibleCards();
};

// Makes the local CA once per test program (the bundle passphrase provisioned owner-only).
QString caCertificatePath();

class ScsServerEnvironment {
public:
    ScsServerEnvironment();
    ~ScsServerEnvironment();

    bool listening() const;
    SCSInterface& engine() { return *engine_; }
    CardBuffer& buffer() { return *buffer_; }
    QString url(const QString& path) const;

private:
    SCSServerIdentity identity_;
    std::unique_ptr<CardBuffer> buffer_;
    std::unique_ptr<SCSInterface> engine_;
    std::unique_ptr<SCSServer> server_;
};

using ProcessResult = testenv::RunResult;

// Runs the program to its end while this thread's event loop keeps running (the server and the
// dialogs live on it). Gives up after the time-out.
inline ProcessResult run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                         int timeoutMs = 120000) {
    return testenv::runServing(program, arguments, input, {}, timeoutMs);
}

// curl against the SCS server with the test CA: the answer's body (-D adds the header block).
ProcessResult curl(const QStringList& arguments, const QByteArray& input = {});
QJsonObject json(const QByteArray& bytes);

// A folder for files handed to clients.
QString scratch(const QString& name);

} // namespace scstest
