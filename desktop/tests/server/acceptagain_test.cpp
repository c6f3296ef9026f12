// A server that ran out of file descriptors while accepting serves again once connections have
// ended: Qt stops accepting after such an error, and the servers accept again shortly.

#include "server/httpserverbase.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

int openDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr) {
            ++count;
        }
        ::closedir(folder);
    }
    return count;
}

// The soft limit of open files, lowered for the scope and given back after it.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { restore(); }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST(AcceptAgain, AServerOutOfDescriptorsServesAgainWhenConnectionsEnd) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    keepAcceptingAfterErrors(&server);
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            accepted.emplace_back(socket);
        }
    });
    int acceptErrors = 0;
    QObject::connect(&server, &QTcpServer::acceptError, [&acceptErrors] { ++acceptErrors; });

    // Clients take the last descriptors before the server gets to accept them.
    constexpr int kClients = 12;
    DescriptorLimit limit(rlim_t(openDescriptors() + kClients));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return acceptErrors > 0; }, 5000)) << "no accept failed";

    // Descriptors again (first: sanitizers read /proc for their checks), the connections end,
    // and a new client is served.
    limit.restore();
    clients.clear();
    accepted.clear();
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(late.waitForConnected(5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(accepted.begin(), accepted.end(),
                               [&](const auto& socket) { return socket->peerPort() == late.localPort(); });
        },
        5000))
        << "the server accepts no more connections";
}

} // namespace
