// The forward proxy of the command server: POST /forward/<environment>/<path>.

#include "core/scexception.h"
#include "server/httpmessage.h"
#include "server/httpserver.h"

namespace {

QByteArray errorXml(int code) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n<error>\r\n"
                           "<message language=\"fi\"></message>\r\n<code>") +
            QString::number(code) + QStringLiteral("</code>\r\n</error>\r\n</response>\r\n"))
        .toUtf8();
}

} // namespace

QByteArray HttpServer::forwardToService(HttpMessage& request, QString& contentType, QByteArray& statusLine) {
    Q_UNUSED(request)
    // The proxy is not connected yet: every forward fails as unreachable.
    statusLine = QByteArrayLiteral("HTTP/1.1 500 Internal Server Error\r\n");
    contentType = QStringLiteral("text/xml");
    return errorXml(SCException::ForwardConnectFailed);
}
