// Pieces of the command interface that need no card: the origin rule, the header block, the
// system-information text, request time-outs, the notification records and the /proc lookup
// of a loopback peer's process.

#include "core/versionnumber.h"
#include "platform/iphelper.h"
#include "server/httpinterface.h"
#include "server/httpserver.h"
#include "server/smartcardobserver.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

TEST(Origins, NormalisedForm) {
    // An empty result means refused. The host is lower-cased, and a default port (443 for https,
    // 80 for http) or a lone trailing slash is dropped, while another port such as 8443 is kept. A
    // path, a query, a user part or the ftp scheme refuses the whole origin, and so does the
    // literal "null" that browsers send for opaque origins.
    const QList<QPair<QString, QString>> cases = {
        {"https://Partner.Example", "https://partner.example"},
        {"https://partner.example:443", "https://partner.example"},
        {"https://partner.example:8443", "https://partner.example:8443"},
        {"http://localhost:80", "http://localhost"},
        {"https://partner.example/", "https://partner.example"},
        {"https://partner.example/path", ""},
        {"https://user@partner.example", ""},
        {"ftp://partner.example", ""},
        {"null", ""},
        {"", ""},
        {"https://partner.example?x", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(HttpServer::normalizedOrigin(input), expected) << input.toStdString();
    }
}

TEST(ResponseHeaders, EchoedOriginAddsVaryAndRefusalDropsTheLine) {
    // With the origin argument left out the block allows every origin, and no Vary line is needed
    // because the answer does not depend on the caller.
    const QString star = HttpServer::responseHeaders("application/json", 12, QString());
    EXPECT_TRUE(
        star.startsWith("Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: content-type\r\n"));
    EXPECT_FALSE(star.contains("Vary"));
    EXPECT_TRUE(star.endsWith("Content-Length: 12\r\n\r\n"));

    // The extra header line brings its own CRLF and lands before the closing blank line. An empty
    // content type drops the Content-Type line; the search below includes the line break and the
    // capitals, so the lower-case content-type in Allow-Headers does not match.
    const QString echoed =
        HttpServer::responseHeaders(QString(), 0, "Allow: GET,POST,OPTIONS\r\n", "https://a.example");
    EXPECT_TRUE(echoed.startsWith("Access-Control-Allow-Origin: https://a.example\r\nVary: Origin\r\n"));
    EXPECT_FALSE(echoed.contains("\nContent-Type:"));
    EXPECT_TRUE(echoed.endsWith("Content-Length: 0\r\nAllow: GET,POST,OPTIONS\r\n\r\n"));

    // A null origin passed explicitly differs from an omitted one: the allowing line is missing,
    // so a browser keeps the answer from the page.
    const QString refused = HttpServer::responseHeaders("application/json", 3, QString(), QString());
    EXPECT_FALSE(refused.contains("Access-Control-Allow-Origin"));
    EXPECT_TRUE(refused.startsWith("Access-Control-Allow-Headers: content-type\r\n"));
}

TEST(SystemInformation, ValuesAreEscapedAndTheReaderMemberIsEmpty) {
    const QString text =
        HttpInterface::systemInformationText("4.1.1.0", "host\"name", "user\\x", "rd\nclient");
    // The raw text is compared too because its form matters: an empty CardReaderModel member with
    // no blank after the colon is what cardops::withReaderName fills in.
    EXPECT_EQ(
        text,
        "{\"DriverVersion\":\"4.1.1.0\", \"ComputerName\":\"host\\\"name\", \"UserName\":\"user\\\\x\", "
        "\"RemoteClientName\":\"rd\\nclient\", \"CardReaderModel\":\"\"}");
    const QJsonObject parsed = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(parsed.value("ComputerName").toString(), "host\"name");
    EXPECT_EQ(parsed.value("RemoteClientName").toString(), "rd\nclient");
}

TEST(RequestTimeouts, AreBounded) {
    // Whole seconds become milliseconds, held between 1000 and 600000: 5 gives 5000, -3 gives
    // 1000, 100000 gives 600000. A missing value, a string, a fraction or a number beyond int
    // range such as 1e12 gives the default of 30000 and is not clamped.
    const QList<QPair<QJsonValue, int>> cases = {
        {QJsonValue(), 30000},     {QJsonValue("5"), 30000},     {QJsonValue(5), 5000},
        {QJsonValue(2.5), 30000},  {QJsonValue(-3), 1000},       {QJsonValue(0), 1000},
        {QJsonValue(1e12), 30000}, {QJsonValue(100000), 600000},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(HttpInterface::timeoutMs(value), expected)
            << QJsonDocument(QJsonArray{value}).toJson().toStdString();
    }
}

TEST(Notifications, EqualityRenderingAndReplies) {
    SmartCardObserver::NotificationInfo a;
    a.regNumber = "010101-0101";
    a.id = "n1";
    a.address = "https://cb.example/x";
    a.EndOfLife = QDateTime(QDate(2026, 12, 17), QTime(10, 0));
    a.pollInterval = 5;
    SmartCardObserver::NotificationInfo b = a;
    // Presence and next poll time are running state and take no part in equality; the poll
    // interval does, as the change from 5 to 6 shows.
    b.isPresent = false;
    b.reportedPresent = false;
    b.nextPoll = QDateTime::currentDateTime();
    EXPECT_TRUE(a == b);
    b.pollInterval = 6;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.toString(),
              "010101-0101 id: n1 https://cb.example/x EndOfLife: 2026-12-17T10:00:00 poll interval: 5 "
              "isPresent: true");

    using Reply = SmartCardObserver::NotificationReply;
    EXPECT_TRUE(Reply::fromJson(QJsonObject{{"End", true}}).End);
    // End must be a JSON boolean; the string "true" and a missing member both read as false.
    EXPECT_FALSE(Reply::fromJson(QJsonObject{{"End", "true"}}).End);
    EXPECT_FALSE(Reply::fromJson(QJsonObject{}).End);
    EXPECT_EQ(Reply::fromJson(QJsonObject{{"ID", "x"}, {"RegNumber", "y"}}).regNumber, "y");
}

TEST(Notifications, CallbackAddresses) {
    EXPECT_TRUE(SmartCardObserver::isAllowedAddress(QUrl("https://cb.example/x")));
    EXPECT_TRUE(SmartCardObserver::isAllowedAddress(QUrl("http://127.0.0.1:8080/x")));
    EXPECT_TRUE(SmartCardObserver::isAllowedAddress(QUrl("http://localhost/x")));
    EXPECT_FALSE(SmartCardObserver::isAllowedAddress(QUrl("http://cb.example/x")));
    EXPECT_FALSE(SmartCardObserver::isAllowedAddress(QUrl("ftp://cb.example/x")));
    EXPECT_FALSE(SmartCardObserver::isAllowedAddress(QUrl("not a url")));
}

// A loopback connection inside this process: the client's row names this process.
TEST(PeerLookup, FindsTheProcessOfALoopbackClient) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    // No event loop runs here, so the waits do the socket work; without this one there would be no
    // pending connection to take.
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    // The ends are given as the server sees them, peer first. In the client's own table row the
    // peer port is the local port, so the row's owner is the client's process.
    const winapi::DWORD pid =
        HttpServer::peerProcessId(accepted->peerAddress().toIPv4Address(), accepted->peerPort(),
                                  accepted->localAddress().toIPv4Address(), accepted->localPort());
    EXPECT_EQ(pid, winapi::DWORD(getpid()));
    // The reversed ends (our own accepted socket seen as a peer) name no client.
    EXPECT_EQ(HttpServer::peerProcessId(accepted->peerAddress().toIPv4Address(), accepted->peerPort(),
                                        accepted->localAddress().toIPv4Address(), accepted->localPort() + 1),
              0u);

    winapi::DWORD uid = 0;
    ASSERT_TRUE(winapi::ProcessIdToUserId(pid, &uid));
    EXPECT_EQ(uid, winapi::DWORD(getuid()));
    winapi::DWORD session = 0;
    EXPECT_TRUE(winapi::ProcessIdToSessionId(pid, &session));
    // No process has this id: Linux ids stay at or below 4194304. The error is read at once, since
    // a later call may replace it.
    EXPECT_FALSE(winapi::ProcessIdToSessionId(0x7FFFFFF0u, &session));
    EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_PARAMETER);
}

// The owner found for one connection is the owner of the same row in the whole table; here the
// client is another process.
TEST(PeerLookup, TheConnectionsOwnerIsTheWholeTablesOwner) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QProcess client;
    // The child prints its pid only after connecting, so the line read below also tells that the
    // connection exists. It then blocks on standard input, which keeps the socket and its table
    // row alive during the lookups.
    client.start("/usr/bin/python3", {"-c", QStringLiteral("import os, socket, sys, time\n"
                                                           "s = socket.create_connection(('127.0.0.1', %1))\n"
                                                           "print(os.getpid(), flush=True)\n"
                                                           "sys.stdin.read()\n")
                                                .arg(server.serverPort())});
    ASSERT_TRUE(client.waitForReadyRead(30000));
    const auto childPid = winapi::DWORD(client.readLine().trimmed().toULong());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    const winapi::DWORD pid =
        HttpServer::peerProcessId(accepted->peerAddress().toIPv4Address(), accepted->peerPort(),
                                  accepted->localAddress().toIPv4Address(), accepted->localPort());
    EXPECT_EQ(pid, childPid);

    winapi::DWORD size = 0;
    winapi::GetExtendedTcpTable(nullptr, &size, 0, winapi::kAfInet, winapi::TCP_TABLE_OWNER_PID_ALL, 0);
    // Connections may appear between the size query and the real call, so there is room for 64
    // more rows.
    size += 64 * sizeof(winapi::MIB_TCPROW_OWNER_PID);
    std::vector<unsigned char> buffer(size, 0);
    ASSERT_EQ(winapi::GetExtendedTcpTable(buffer.data(), &size, 0, winapi::kAfInet,
                                          winapi::TCP_TABLE_OWNER_PID_ALL, 0),
              winapi::NO_ERROR);
    const auto* table = reinterpret_cast<const winapi::MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    winapi::DWORD tableOwner = 0;
    for (winapi::DWORD i = 0; i < table->dwNumEntries; ++i) {
        // The rows lie in a plain byte buffer behind the entry count; copying each one out avoids
        // accessing those bytes through a row pointer.
        winapi::MIB_TCPROW_OWNER_PID row;
        std::memcpy(&row,
                    buffer.data() + offsetof(winapi::MIB_TCPTABLE_OWNER_PID, table) +
                        std::size_t(i) * sizeof(winapi::MIB_TCPROW_OWNER_PID),
                    sizeof(row));
        // Both ends are on this machine, so the connection has two rows with the ports exchanged,
        // and only the client's has the peer port as its local one. Ports are stored in network
        // byte order in the low 16 bits, hence the cast and ntohs.
        if (ntohs(std::uint16_t(row.dwLocalPort)) == accepted->peerPort() &&
            ntohs(std::uint16_t(row.dwRemotePort)) == accepted->localPort()) {
            tableOwner = row.dwOwningPid;
        }
    }
    EXPECT_EQ(tableOwner, childPid);
    // End of input ends the child's read, and it exits by itself.
    client.closeWriteChannel();
    client.waitForFinished(10000);
}

TEST(PeerLookup, TableSizeQuery) {
    winapi::DWORD size = 0;
    EXPECT_EQ(
        winapi::GetExtendedTcpTable(nullptr, &size, 0, winapi::kAfInet, winapi::TCP_TABLE_OWNER_PID_ALL, 0),
        winapi::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GE(size, sizeof(winapi::DWORD));
    // The refused address family is reported ahead of the null buffer, which would otherwise give
    // ERROR_INSUFFICIENT_BUFFER again.
    EXPECT_EQ(winapi::GetExtendedTcpTable(nullptr, &size, 0, 23, winapi::TCP_TABLE_OWNER_PID_ALL, 0),
              winapi::ERROR_INVALID_PARAMETER);
}

TEST(PeerLookup, SessionLoopbackAddresses) {
    winapi::DWORD session = 0;
    ASSERT_TRUE(winapi::ProcessIdToSessionId(winapi::GetCurrentProcessId(), &session));
    const std::uint32_t value = session + 1;
    const QString own =
        QStringLiteral("127.%1.%2.%3").arg(value >> 16).arg((value >> 8) & 0xFF).arg(value & 0xFF);
    EXPECT_TRUE(HttpServer::isVirtualLoopbackPeer(own));
    const std::uint32_t other = session + 2;
    EXPECT_FALSE(HttpServer::isVirtualLoopbackPeer(
        QStringLiteral("127.%1.%2.%3").arg(other >> 16).arg((other >> 8) & 0xFF).arg(other & 0xFF)));
    EXPECT_FALSE(HttpServer::isVirtualLoopbackPeer("128.0.0.2"));
    EXPECT_FALSE(HttpServer::isVirtualLoopbackPeer("127.0.2"));
}

} // namespace
