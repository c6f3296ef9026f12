// The post hand-over: up to five sends, stopping at the first that does not fail.

#include "app/posthandover.h"
#include "server/httpmanager.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A loopback HTTP server that answers every request with the given status line and counts them.
class CountingServer {
public:
    explicit CountingServer(const QByteArray& status) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this, status] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, status] {
                buffer_ += socket->readAll();
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                const qsizetype lengthAt = buffer_.toLower().indexOf("content-length:");
                if (end < 0) {
                    return;
                }
                const qsizetype length =
                    lengthAt < 0
                        ? 0
                        : buffer_.mid(lengthAt + 15, buffer_.indexOf("\r\n", lengthAt) - lengthAt - 15)
                              .trimmed()
                              .toLongLong();
                if (buffer_.size() < end + 4 + length) {
                    return;
                }
                buffer_.clear();
                ++requests;
                socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
    }
    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1/port?port={PORT}&type=json").arg(server_.serverPort());
    }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray buffer_;
};

TEST(PostHandOver, StopsAtTheFirstAnsweredSend) {
    CountingServer server("200 OK");
    EXPECT_EQ(sendPortWithRetries(44304, server.address(), std::chrono::milliseconds(10)), HTTPManager::Sent);
    EXPECT_EQ(server.requests, 1);
}

TEST(PostHandOver, TriesFiveTimesWhileSendsFail) {
    CountingServer server("500 Internal Server Error");
    EXPECT_EQ(sendPortWithRetries(44304, server.address(), std::chrono::milliseconds(10)),
              HTTPManager::Failed);
    EXPECT_EQ(server.requests, 5);
}

TEST(PostHandOver, MalformedAddressIsNotRetried) {
    EXPECT_EQ(sendPortWithRetries(44304, "https://a.test/no-parameters", std::chrono::milliseconds(10)),
              HTTPManager::NotUsable);
}

} // namespace
