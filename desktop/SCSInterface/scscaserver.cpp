#include "SCSInterface/scscaserver.h"

#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "server/httpmessage.h"

#include <QFile>
#include <QSslCertificate>
#include <QTcpSocket>

namespace {

constexpr int kReadTimeoutMs = 1000;

struct FileRoute {
    const char* path;
    const char* resource;
    const char* contentType;
};

constexpr FileRoute kFileRoutes[] = {
    {"/lumosc.ico", ":/icons/logo.ico", "image/x-icon"},
    {"/ca/install_certificate.png", ":/ca/install_certificate.png", "image/png"},
    {"/ca/install_certificate2.png", ":/ca/install_certificate2.png", "image/png"},
    {"/ca/install_certificate3.png", ":/ca/install_certificate3.png", "image/png"},
    {"/ca/install_certificate4.png", ":/ca/install_certificate4.png", "image/png"},
};

} // namespace

SCSCAServer::SCSCAServer(SCSServerIdentity* identity, QObject* parent) : HttpServerBase(identity, parent) {
    connect(this, &QTcpServer::newConnection, this, &SCSCAServer::connectionHandler);
}

SCSCAServer::~SCSCAServer() = default;

void SCSCAServer::connectionHandler() {
    if (!hasPendingConnections()) {
        return;
    }
    QTcpSocket* socket = nextPendingConnection();
    connect(socket, &QIODevice::readyRead, socket, [this, socket] { handleRequest(socket); });
}

void SCSCAServer::handleRequest(QIODevice* device) {
    auto* socket = qobject_cast<QTcpSocket*>(device);
    HttpMessage message;
    message.read(device, kReadTimeoutMs, true);
    if (!message.valid) {
        MessageLogger::instance()->log(QStringLiteral("Invalid http message: ") + device->errorString(),
                                       MessageLogger::Warning);
    } else {
        buildResponse(device, message.path.toLower());
    }
    if (socket != nullptr) {
        // One request per connection: later data on it is not read.
        disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
        closeSocket(socket);
    }
}

void SCSCAServer::buildResponse(QIODevice* socket, const QString& path) {
    if (path == QLatin1String("/ca.cer")) {
        // application/x-x509-ca-cert is DER: browsers import a download as a CA only in that
        // form, so the stored PEM goes out converted.
        const QByteArray stored = serverIdentity->caCertificateBytes();
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(stored, QSsl::Pem);
        const QByteArray der = certificates.isEmpty() ? stored : certificates.first().toDer();
        writeResponse(socket, {{"Content-Type", "application/x-x509-ca-cert"}}, der);
        return;
    }
    if (path == QLatin1String("/ca")) {
        QFile page(QStringLiteral(":/ca/ca.html"));
        QByteArray content;
        if (page.open(QIODevice::ReadOnly)) {
            content = page.readAll();
        }
        const QByteArray address = QStringLiteral("http://127.0.0.1:%1/ca").arg(serverPort()).toUtf8();
        content.replace("{CA_URL}", address);
        writeResponse(socket, {{"Content-Type", "text/html;charset=utf-8"}}, content);
        return;
    }
    for (const FileRoute& route : kFileRoutes) {
        if (path == QLatin1String(route.path)) {
            QFile file(QString::fromLatin1(route.resource));
            writeFileResponse(socket, {{"Content-Type", route.contentType}}, file);
            return;
        }
    }
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found");
}

void SCSCAServer::writeFileResponse(QIODevice* socket, const Headers& headers, QFile& file) {
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        writeResponse(socket, headers, QByteArray());
        return;
    }
    writeResponse(socket, headers, file.readAll());
}

void SCSCAServer::writeResponse(QIODevice* socket, const Headers& headers, const QByteArray& body) {
    QByteArray response = "HTTP/1.0 200 OK\r\n";
    for (const auto& header : headers) {
        if (header.first.toLower() == "content-length") {
            continue;
        }
        response += header.first + ':' + header.second + "\r\n";
    }
    response += "Content-Length:" + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket->write(response);
}
