#pragma once
// rawclient.py, the local client of the server tests that behaves as browsers and hostile local
// programs do (idle connections, one byte a second, a header block without its body, TLS session
// resumption), started in the background while the test's event loop serves.
//
//     testenv::RawClient slow({"send", port, "--tls", "--interval", "200", "--request", "POST ..."});
//     ...                                   // the servers go on serving meanwhile
//     const QJsonObject seen = slow.result(); // {"answer": ..., "closed": ..., "sent": ...}

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace testenv {

class RawClient {
public:
    // runAsUser: run as that local user (runuser), as another account's program would.
    explicit RawClient(const QStringList& arguments, const QString& runAsUser = QString());
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Waits, while the event loop runs, until the client has ended; what it printed. A client
    // that does not end in time, or fails, fails the test.
    QJsonObject result(int timeoutMs = 90000);

private:
    QProcess process_;
};

// Runs the client to its end (as RawClient(...).result()).
QJsonObject runRawClient(const QStringList& arguments, int timeoutMs = 90000,
                         const QString& runAsUser = QString());

} // namespace testenv
