/*
 * Runs a small HTTP server on a loopback port: bytes collect per connection in pending_ until a
 * request is complete, then serve() records it and answers in JSON from `state` and `card`. The
 * settings guard at the end points the application's virtual-card settings at an address for as
 * long as it lives. A test builds the simulator first, because the guard needs its url(). Requests
 * are only served while an event loop runs in the simulator's thread.
 */
#include "fakesimulator.h"

#include "core/settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

FakeSimulator::FakeSimulator() {
    // Port 0 lets the system pick a free port, so url() is meaningful only after this call.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

FakeSimulator::~FakeSimulator() = default;

QString FakeSimulator::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void FakeSimulator::serve(QTcpSocket* socket) {
    // A request can arrive in pieces, so serve() may run several times for one request and returns
    // early until the header and the whole body are there.
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    qsizetype contentLength = 0;
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("content-length:")) {
            contentLength = line.mid(15).trimmed().toLongLong();
        }
    }
    // The 4 is the length of the blank line "\r\n\r\n". Without a content-length header the
    // request ends there.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    const QByteArray body = buffer.mid(headerEnd + 4, contentLength);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // `buffer` refers to this entry and dangles from here on, so `body` and `requestLine` had to
    // be copied out before.
    pending_.remove(socket);
    ++requests;
    // The request is counted but not recorded, and the socket stays open, so the client has to run
    // into its own time-out.
    if (silent) {
        return;
    }

    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    QJsonObject answer;
    int status = 200;
    if (target.path() == QLatin1String("/card/state")) {
        stateQueryIds << QUrlQuery(target).queryItemValue(QStringLiteral("simulatorId"), QUrl::FullyDecoded);
        answer.insert(QStringLiteral("state"), state);
    } else if (target.path() == QLatin1String("/card/apdu")) {
        const QJsonObject request = QJsonDocument::fromJson(body).object();
        apduIds << request.value(QStringLiteral("simulatorId")).toString();
        const QByteArray command =
            QByteArray::fromBase64(request.value(QStringLiteral("apduCommand")).toString().toLatin1());
        commands << command;
        if (card) {
            answer.insert(QStringLiteral("response"), QString::fromLatin1(card(command).toBase64()));
        } else {
            // The command is recorded even so; the client gets an empty JSON object with the 503.
            status = 503;
        }
    } else {
        status = 404;
    }
    const QByteArray json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
                  "\r\nConnection: close\r\n\r\n" + json);
    socket->disconnectFromHost();
}

VirtualCardMode::VirtualCardMode(const QString& url, const QString& simulatorId) {
    Settings* settings = Settings::instance();
    settings->setVirtualCard(true);
    settings->setVirtualCardUrl(url);
    settings->setSimulatorId(simulatorId);
}

// The settings go back to off and empty, not to their earlier values, so an outer guard would lose
// its settings when an inner one ends.
VirtualCardMode::~VirtualCardMode() {
    Settings* settings = Settings::instance();
    settings->setVirtualCard(false);
    settings->setVirtualCardUrl(QString());
    settings->setSimulatorId(QString());
}
