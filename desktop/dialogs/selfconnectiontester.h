#pragma once

#include <QObject>
#include <QPromise>
#include <QString>

// Tries one local command port from a pool thread: a POST of "/ping" over HTTPS to the service
// host name on that port. A port that answers counts, also when the TLS handshake fails (the
// certificate does not name the service host name): the server is there.
class SelfConnectionTester : public QObject {
    Q_OBJECT

public:
    explicit SelfConnectionTester(const QString& serviceHostName, QObject* parent = nullptr);

    // Adds exactly one result to the promise unless it was cancelled or finished meanwhile.
    void testPort(QPromise<bool>& promise, int timeout, int port);

private:
    const QString serviceHostName_;
};
