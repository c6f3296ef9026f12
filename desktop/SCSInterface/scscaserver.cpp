/*
 * Answers each request with a complete byte string chosen by its path. Both read handlers
 * lower-case the path and pass it to buildResponse(), which tries the certificate, then the page,
 * then the table of bundled files, and otherwise gives a 404. Successful answers get their status
 * line and length from response().
 */
#include "SCSInterface/scscaserver.h"

#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "server/httpmessage.h"

#include <QFile>

namespace {

struct FileRoute {
    const char* path;
    const char* resource;
    const char* contentType;
};

// The paths must be written in lower case, because the request path is lower-cased before the
// exact comparison; a capital letter here would make a route unreachable.
constexpr FileRoute kFileRoutes[] = {
    {"/lumosc.ico", ":/icons/logo.ico", "image/x-icon"},
    {"/ca/install_certificate.png", ":/ca/install_certificate.png", "image/png"},
    {"/ca/install_certificate2.png", ":/ca/install_certificate2.png", "image/png"},
    {"/ca/install_certificate3.png", ":/ca/install_certificate3.png", "image/png"},
    {"/ca/install_certificate4.png", ":/ca/install_certificate4.png", "image/png"},
};

} // namespace

// The identity is borrowed: it must not be null and must outlive the server, since "/ca.cer" reads
// the certificate through it at request time.
SCSCAServer::SCSCAServer(SCSServerIdentity* identity, QObject* parent)
    : HttpServerBase(parent), serverIdentity(identity) {}

SCSCAServer::~SCSCAServer() = default;

HttpServerBase::ConnectionSettings SCSCAServer::connectionSettings() const {
    return {false, {kRequestTimeoutMs, kRequestTimeoutMs}};
}

void SCSCAServer::headRead(HttpServerConnection& connection, HttpMessage& request) {
    connection.answer(buildResponse(request.path.toLower()));
}

void SCSCAServer::requestRead(HttpServerConnection& connection, HttpMessage& request) {
    connection.answer(buildResponse(request.path.toLower()));
}

// Only logs; no response is sent from here.
void SCSCAServer::requestFailed(HttpServerConnection& connection, const HttpMessage&, bool) {
    MessageLogger::instance()->log(QStringLiteral("Invalid http message: ") + connection.errorText(),
                                   MessageLogger::Warning);
}

QByteArray SCSCAServer::buildResponse(const QString& path) {
    if (path == QLatin1String("/ca.cer")) {
        // The file as stored (PEM), which Firefox imports.
        return response({{"Content-Type", "application/x-x509-ca-cert"}},
                        serverIdentity->caCertificateBytes());
    }
    if (path == QLatin1String("/ca")) {
        QFile page(QStringLiteral(":/ca/ca.html"));
        QByteArray content;
        if (page.open(QIODevice::ReadOnly)) {
            content = page.readAll();
        }
        const QByteArray address = QStringLiteral("http://127.0.0.1:%1/ca").arg(serverPort()).toUtf8();
        content.replace("{CA_URL}", address);
        return response({{"Content-Type", "text/html;charset=utf-8"}}, content);
    }
    for (const FileRoute& route : kFileRoutes) {
        if (path == QLatin1String(route.path)) {
            QFile file(QString::fromLatin1(route.resource));
            return fileResponse({{"Content-Type", route.contentType}}, file);
        }
    }
    // The length 9 is that of "Not Found"; the two have to change together.
    return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found");
}

// A file that is already open is read from its current position; one that cannot be opened gives
// an empty body.
QByteArray SCSCAServer::fileResponse(const Headers& headers, QFile& file) {
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
        return response(headers, QByteArray());
    }
    return response(headers, file.readAll());
}

QByteArray SCSCAServer::response(const Headers& headers, const QByteArray& body) {
    QByteArray bytes = "HTTP/1.0 200 OK\r\n";
    for (const auto& header : headers) {
        // A length passed in by the caller is dropped, because the one computed from the body is
        // added below and two could contradict each other.
        if (header.first.toLower() == "content-length") {
            continue;
        }
        bytes += header.first + ':' + header.second + "\r\n";
    }
    bytes += "Content-Length:" + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return bytes;
}
