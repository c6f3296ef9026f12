#pragma once
// A running command interface for the tests: the card buffer over the fixture's simulated
// cards, the card-status notifications, the certificate manager with the test PKI's built-in
// bundle, the command interface and one command server on an ephemeral loopback port, and
// curl as the client.

#include "Card/cardbuffer.h"
#include "server/certificatemanager.h"
#include "server/httpinterface.h"
#include "server/httpserver.h"
#include "server/smartcardobserver.h"
#include "support/processresult.h"
#include "support/settingsfixture.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace command {

// The server's TLS name (the test PKI's built-in bundle).
inline const char* kServerName = "builtin.localhost";

struct Response {
    int exitCode = -1;
    QByteArray statusLine; // without CR LF
    QByteArray headers;    // the header lines after the status line, each with CR LF, and the empty line
    QByteArray body;
    QString errors; // curl's standard error
    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const; // value of the first such line, case-insensitive
};

// Runs a program to its end while the event loop goes on (the server answers on this thread).
using ProcessResult = testenv::RunResult;
inline ProcessResult runWhileServing(const QString& program, const QStringList& arguments,
                                     int deadlineMs = 180000) {
    return testenv::runServing(program, arguments, {}, {}, deadlineMs);
}

using testenv::setUserSettings;

class CommandEnvironment {
public:
    CommandEnvironment();
    ~CommandEnvironment();

    CardBuffer& buffer() { return *buffer_; }
    SmartCardObserver& observer() { return *observer_; }
    HttpInterface& commandInterface() { return *interface_; }
    HttpServer& server() { return *server_; }
    CertificateManager& certificates() { return *certificates_; }
    quint16 port() const;
    // A second command server over the same command interface, as with several configured
    // ports: it serves while the first one waits in a dialog.
    quint16 secondPort() const;

    // curl arguments that reach the server by its TLS name with the test CA.
    QStringList curlBase(quint16 port = 0) const;
    QString url(const QString& path, quint16 port = 0) const;
    // curl -i with the method, path and body; extra arguments before the URL.
    Response request(const QString& method, const QString& path, const QByteArray& body = {},
                     const QStringList& extra = {}) const;
    Response post(const QString& path, const QByteArray& body, const QStringList& extra = {}) const {
        return request(QStringLiteral("POST"), path, body, extra);
    }
    // curl with the given arguments (after the common ones) as another command line.
    Response curl(const QStringList& arguments, const QString& runAsUser = QString(), quint16 port = 0) const;
    // POST to the second server.
    Response postSecond(const QString& path, const QByteArray& body) const;

    // Only these cards' readers are seen by the card buffer (indexes of cards.txt).
    void showOnly(const QList<int>& cards);

private:
    std::unique_ptr<CardBuffer> buffer_;
    std::unique_ptr<SmartCardObserver> observer_;
    std::unique_ptr<CertificateManager> certificates_;
    std::unique_ptr<HttpInterface> interface_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<HttpServer> second_;
};

// The registration number (subject serialNumber) of a DER certificate.
QString regNumberOf(const QByteArray& der);

// The request body of a login or sign.
QByteArray loginBody(const QString& data, const QJsonObject& extra = {});

} // namespace command
