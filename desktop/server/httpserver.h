#pragma once
// The loopback HTTPS command server: accepts one TLS connection at a time, reads one request,
// checks that the connecting process belongs to this user, hands the request to the command
// interface or the forward proxy, writes one response and closes the connection.

#include "platform/wintypes.h"

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <cstdint>

class CertificateManager;
class HttpInterface;
class HttpMessage;
class QSslSocket;

class HttpServer : public QTcpServer {
    Q_OBJECT

public:
    using Handler = QByteArray (HttpInterface::*)(const QByteArray&);

    HttpServer(HttpInterface* commandInterface, CertificateManager* certificateManager);
    ~HttpServer() override;

    // Listens on 127.0.0.1 only.
    bool listenOnPort(std::uint16_t port);

    void dispatchRequest(QSslSocket* socket, HttpMessage& request);
    QByteArray callHandler(Handler handler, const QByteArray& body);
    // allowOrigin: the value of the Access-Control-Allow-Origin line ("*" for requests without an
    // Origin, the request's own origin when it is allowed, empty: no such line).
    static QString responseHeaders(const QString& contentType, qint64 contentLength,
                                   const QString& extraHeaders,
                                   const QString& allowOrigin = QStringLiteral("*"));

    // Peer check.
    bool isPeerOwnedByUser(QSslSocket* socket);
    static winapi::DWORD peerProcessId(std::uint32_t peerAddress, std::uint16_t peerPort,
                                       std::uint32_t localAddress, std::uint16_t localPort);
    static bool isVirtualLoopbackPeer(const QString& address);
    static void processImageName(winapi::DWORD processId);

    // Forward proxy of "/forward/<environment>/...".
    QByteArray forwardToService(HttpMessage& request, QString& contentType, QByteArray& statusLine);

    // Whether a web page of this origin may use the interface (setting AllowedOrigins).
    static bool isAllowedOrigin(const QString& origin);
    // scheme://host[:port] in lower case, without the default port; empty when not an origin.
    static QString normalizedOrigin(const QString& text);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    HttpInterface* commandInterface;
    CertificateManager* certificateManager;
    QSslSocket* forwardSocket = nullptr;
};
