#pragma once
// The loopback HTTPS command server: checks at accept that the connecting process belongs to
// this user, reads each request as its data arrives (HttpServerBase), decides from the header
// block whether the request is served at all (peer, origin, body size), hands a served request
// to the command interface or the forward proxy, writes one response and closes the
// connection. Requests are read and answered while another request waits in a card dialog, on
// this port too: the command interface turns overlapping card operations away as busy.

#include "platform/wintypes.h"
#include "server/httpserverbase.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class CertificateManager;
class HttpInterface;
class HttpMessage;
class QSslSocket;

class HttpServer : public HttpServerBase {
    Q_OBJECT

public:
    using Handler = QByteArray (HttpInterface::*)(const QByteArray&);

    HttpServer(HttpInterface* commandInterface, CertificateManager* certificateManager);
    ~HttpServer() override;

    // Routes a whole request to its handler and answers it on the connection.
    void dispatchRequest(HttpServerConnection& connection, HttpMessage& request);
    QByteArray callHandler(Handler handler, const QByteArray& body);
    // allowOrigin: the value of the Access-Control-Allow-Origin line ("*" for requests without an
    // Origin, the request's own origin when it is allowed, empty: no such line).
    static QString responseHeaders(const QString& contentType, qint64 contentLength,
                                   const QString& extraHeaders,
                                   const QString& allowOrigin = QStringLiteral("*"));

    // Peer check.
    bool isPeerOwnedByUser(const SocketEnds& socket);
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
    QByteArray tlsIdentitySource() override;
    ServerCredentials tlsCredentials() override;
    bool tls12OrLater() const override;
    void connectionOpened(HttpServerConnection& connection) override;
    void headRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestRead(HttpServerConnection& connection, HttpMessage& request) override;
    void requestFailed(HttpServerConnection& connection, const HttpMessage& request,
                       bool handshakeDone) override;
    void bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) override;
    void answerNotTaken(HttpServerConnection& connection, qint64 bytesLeft) override;

private:
    // What a served request answers.
    struct Answer {
        QByteArray statusLine;
        QString contentType;
        QByteArray body;
        QString extraHeaders;
        QString allowOrigin;
    };

    void routePost(HttpMessage& request, Answer& answer);
    void routeGet(const HttpMessage& request, Answer& answer);
    void send(HttpServerConnection& connection, const HttpMessage& request, const Answer& answer);

    // Forward proxy steps.
    void connectForwardSocket(const QString& host, std::uint16_t port, int timeout);
    void sendForwarded(HttpMessage& request, const QString& host, std::uint16_t port, const QString& path,
                       int timeout);
    QByteArray readForwardedAnswer(QString& contentType, QByteArray& statusLine, int timeout);
    void dropForwardSocket();

    HttpInterface* commandInterface;
    CertificateManager* certificateManager;
    QSslSocket* forwardSocket = nullptr;
};
