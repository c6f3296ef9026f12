#pragma once
// The SCS HTTPS server on 127.0.0.1 port 53952: one request per TLS connection, read as its data
// arrives, routed to the SCS engine, answered with "HTTP/1.1 200 OK", CORS headers and the
// engine's bytes (errors travel inside the JSON), then the connection is closed. What the header
// block already decides (the method, a POST's path, its content length) is answered before the
// body is read. A request that arrives while a card dialog is open is served inside its nested
// event loop and answered busy by the engine.

#include "server/httpserverbase.h"

#include <QByteArray>
#include <QList>
#include <QString>

class SCSInterface;
class SCSServerIdentity;

class SCSServer : public HttpServerBase {
    Q_OBJECT

public:
    SCSServer(SCSInterface* scsInterface, SCSServerIdentity* identity, QObject* parent = nullptr);
    ~SCSServer() override;

    // Bodies above this size are refused unread (101 MiB less one byte).
    static constexpr qint64 kMaxContentLength = 101 * 1024 * 1024 - 1;

    // Throws SCSException 400 for a length that is no 32-bit number, 413 above the limit.
    static void checkContentLength(const QString& text);
    // The query items as a JSON object of strings; a "selector" item throws 400.
    static QByteArray queryToJson(const QString& query);
    // The header block after the status line, ended by the empty line.
    static QByteArray responseHeaders(const QString& contentType, qsizetype bodyLength);

protected:
    QByteArray tlsIdentitySource() override;
    ServerCredentials tlsCredentials() override;
    void headRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestFailed(HttpServerConnection& connection, const HttpMessage& request,
                       bool handshakeDone) override;
    void bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) override;

private:
    using BodyEntry = QByteArray (SCSInterface::*)(const QByteArray&, const QString&);
    using NoArgsEntry = QByteArray (SCSInterface::*)();
    using JwsEntry = QByteArray (SCSInterface::*)(const QList<QByteArray>&, const QByteArray&);
    using JweEntry = QByteArray (SCSInterface::*)(const QList<QByteArray>&, const QByteArray&,
                                                  const QString&);

    QByteArray invokeNoArgs(NoArgsEntry entry, const QByteArray& body);
    QByteArray invokeWithBody(BodyEntry entry, const QByteArray& body, const QString& origin);
    QByteArray invokeWithQuery(BodyEntry entry, const QString& query, const QString& origin);
    QByteArray invokeJws(JwsEntry entry, const QByteArray& token);
    QByteArray invokeJwe(JweEntry entry, const QByteArray& token, const QString& origin);
    QByteArray errorAnswer(const class SCSException& e) const;
    // Routing errors and the content length of a POST "/sign": what needs no body.
    static void checkHead(const HttpMessage& request);
    QByteArray route(const HttpMessage& request, const QString& origin, QString& contentType);
    QByteArray routePost(const HttpMessage& request, const QString& origin, QString& contentType);
    void writeAnswer(HttpServerConnection& connection, const HttpMessage& request, const QString& contentType,
                     const QByteArray& body);

    SCSInterface* scsInterface;
    SCSServerIdentity* serverIdentity;
};
