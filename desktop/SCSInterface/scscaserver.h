#pragma once
// The CA download server on 127.0.0.1 port 53953 (plain HTTP): the local CA certificate
// "/ca.cer", the installation page "/ca" with its screenshots, and the icon. Paths are matched
// in lower case, whatever the method; anything else is "Not Found". Every request is answered
// from its header block (no route reads a body), and a request not whole within a second is
// closed.

#include "server/httpserverbase.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QFile;
class SCSServerIdentity;

class SCSCAServer : public HttpServerBase {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    SCSCAServer(SCSServerIdentity* identity, QObject* parent = nullptr);
    ~SCSCAServer() override;

    // The time a client has for its request's header block (no route reads a body).
    static constexpr int kRequestTimeoutMs = 1000;

protected:
    ConnectionSettings connectionSettings() const override;
    void headRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestFailed(HttpServerConnection& connection, const HttpMessage& request,
                       bool handshakeDone) override;

private:
    QByteArray buildResponse(const QString& path);
    static QByteArray fileResponse(const Headers& headers, QFile& file);
    static QByteArray response(const Headers& headers, const QByteArray& body);

    SCSServerIdentity* serverIdentity;
};
