// The single-instance protocol: names, answers, and who may reach the socket.

#include "app/apptesthelpers.h"
#include "core/localserver.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(SingleInstanceAnswers, Table) {
    // The command is compared exactly: other case, a trailing newline or an empty request give the
    // unknown-command error. Port 0 means that there is no port to report and turns a correct
    // GetPort into an error as well.
    const struct {
        QByteArray request;
        std::uint16_t port;
        QString answer;
    } cases[] = {
        {"GetPort", 44304, "OK:44304"},
        {"GetPort", 0, "ERROR:Korttiajurin alustus epäonnistui"},
        {"getport", 44304, "ERROR:Tuntematon komento"},
        {"GetPort\n", 44304, "ERROR:Tuntematon komento"},
        {"", 44304, "ERROR:Tuntematon komento"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(singleInstanceAnswer(c.request, c.port)), c.answer)
            << c.request.toStdString();
    }
}

TEST(SingleInstanceAnswers, ClientReading) {
    // Blanks around the number are accepted. The port has 16 bits, so the row with 70000 expects
    // 70000 - 65536 = 4464. An answer without a readable number or with an unknown prefix gives 0
    // and no error text; text comes only from an "ERROR:" answer.
    const struct {
        QString answer;
        std::uint16_t port;
        QString error;
    } cases[] = {
        {"OK:54984", 54984, ""}, {"OK: 54984 ", 54984, ""},
        {"OK:", 0, ""},          {"OK:70000", 70000 - 65536, ""},
        {"OK:x", 0, ""},         {"ERROR:Tuntematon komento", 0, "Tuntematon komento"},
        {"ok:1", 0, ""},         {"something", 0, ""},
    };
    for (const auto& c : cases) {
        // Starts with old text so that the check also proves that portFromAnswer clears it when
        // there is no error to report.
        QString error = "stale";
        EXPECT_EQ(portFromAnswer(c.answer, error), c.port) << c.answer.toStdString();
        EXPECT_EQ(error, c.error) << c.answer.toStdString();
    }
}

TEST(SingleInstanceName, UserPartsCannotLeaveTheFolder) {
    qputenv("USERDOMAIN", "DOM\\SUB");
    qputenv("USERNAME", "../e vil/x");
    // Backslash, slash and blank each turn into an underscore, while the dots stay: "../e vil/x"
    // becomes ".._e_vil_x", which without a slash is a plain file name and no way up.
    EXPECT_EQ(localServerBaseName(), "LumoSmartCard_DOM_SUB_.._e_vil_x");
    qunsetenv("USERDOMAIN");
    qunsetenv("USERNAME");
    EXPECT_TRUE(localServerBaseName().startsWith("LumoSmartCard_"));
    EXPECT_FALSE(localServerBaseName().contains('/'));
}

TEST(SingleInstanceName, RuntimeFolderMustBePrivate) {
    const QString runtime = apptest::privateRuntimeFolder();
    EXPECT_EQ(localServerFolder(), runtime);
    // A runtime folder others can enter is not used: a private folder of our own instead.
    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    const QString temp = testenv::freshFolder("tmp");
    qputenv("TMPDIR", QFile::encodeName(temp));
    const QString fallback = localServerFolder();
    EXPECT_EQ(fallback, temp + "/velmora-id-" + QString::number(::geteuid()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A fallback folder that is not private is refused altogether.
    ::chmod(QFile::encodeName(fallback).constData(), 0777);
    // With neither folder usable there is no socket name at all, so callers have to expect an
    // empty string here.
    EXPECT_TRUE(localServerFolder().isEmpty());
    EXPECT_TRUE(localServerName().isEmpty());
    // Puts back a usable state for the tests that follow: the runtime folder was opened to others
    // above, so a fresh one is set.
    qunsetenv("TMPDIR");
    apptest::privateRuntimeFolder();
}

TEST(SingleInstanceServer, AnswersGetPortAndReplacesAStaleSocket) {
    apptest::privateRuntimeFolder();
    // A socket file left by an instance that ended.
    {
        // Made with plain system calls because closing such a socket leaves its file behind, as a
        // crashed instance would; QLocalServer removes its file when it closes.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(localServerName());
        // The address was zeroed, so the byte after the copied path ends it. The path has to be
        // shorter than sun_path.
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(QFileInfo::exists(localServerName()));
    }
    QObject parent;
    QLocalServer* server = startSingleInstanceServer(&parent);
    ASSERT_TRUE(server->isListening());
    QObject::connect(server, &QLocalServer::newConnection, [server] {
        serveSingleInstanceConnection(server, [] { return std::uint16_t(64007); });
    });

    QLocalSocket client;
    client.connectToServer(localServerName());
    ASSERT_TRUE(client.waitForConnected(5000));
    EXPECT_TRUE(peerIsSameUser(client));
    client.write("GetPort");
    client.flush();
    // Server and client share this thread, so the request is not served before wait() runs the
    // event loop. The spy is set up first and cannot miss the disconnection.
    QSignalSpy closed(&client, &QLocalSocket::disconnected);
    ASSERT_TRUE(closed.wait(10000));
    EXPECT_EQ(client.readAll(), "OK:64007");
}

TEST(SingleInstanceServer, AnIdleClientHoldsUpNoOtherRequest) {
    apptest::privateRuntimeFolder();
    QObject parent;
    QLocalServer* server = startSingleInstanceServer(&parent);
    ASSERT_TRUE(server->isListening());
    QObject::connect(server, &QLocalServer::newConnection, [server] {
        // Both clients may be waiting when the signal comes, so connections are served until none
        // is left.
        while (server->hasPendingConnections()) {
            serveSingleInstanceConnection(server, [] { return std::uint16_t(64007); });
        }
    });
    // The first client connects and sends nothing; the second asks for the port meanwhile.
    QLocalSocket idle;
    idle.connectToServer(localServerName());
    ASSERT_TRUE(idle.waitForConnected(5000));
    QStringList order;
    QObject::connect(&idle, &QLocalSocket::disconnected, [&order] { order << "idle closed"; });
    QLocalSocket asking;
    QObject::connect(&asking, &QLocalSocket::disconnected, [&order] { order << "answered"; });
    asking.connectToServer(localServerName());
    ASSERT_TRUE(asking.waitForConnected(5000));
    asking.write("GetPort");
    asking.flush();
    // Two entries mean that both connections have closed. The idle one is closed by the server,
    // whose patience with a silent client must therefore be shorter than these 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
    // The order is the point of the test: a server that waited for the first client before turning
    // to the second would close the idle one first.
    EXPECT_EQ(order, QStringList({"answered", "idle closed"}));
    EXPECT_EQ(asking.readAll(), "OK:64007");
    // A client that sent nothing is answered like an empty request.
    EXPECT_EQ(idle.readAll(), "ERROR:Tuntematon komento");
}

// Runs a Python client as the unprivileged user "nobody" against the socket path; prints what
// it got ("refused: ..." when it could not connect).
QString connectAsNobody(const QString& path) {
    // Switching to user 65534 with setpriv needs root rights. The output is "refused:" with the
    // error number, "answer:" with whatever came, possibly nothing, or "dropped" when reading
    // failed or took over 5 s.
    QProcess client;
    client.start(
        "setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import socket,sys\n"
         "s=socket.socket(socket.AF_UNIX)\n"
         "try:\n s.connect(sys.argv[1])\nexcept OSError as e:\n print('refused:',e.errno); sys.exit()\n"
         "s.sendall(b'GetPort'); s.settimeout(5)\n"
         "try:\n print('answer:'+s.recv(100).decode())\nexcept OSError as e:\n print('dropped')\n",
         path});
    client.waitForStarted();
    QSignalSpy finished(&client, &QProcess::finished);
    // The server under test lives in this process and needs the event loop to react to the client,
    // so the wait goes through the spy.
    finished.wait(20000);
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
}

// Lets others enter the test program's folders down to the given one.
void openParents(const QString& folder) {
    // Starts at the parent, so the given folder keeps its own mode, and climbs up to and including
    // the test root: for root/a/b it opens root/a and then root.
    for (QString path = QFileInfo(folder).path(); path.startsWith(testenv::root());
         path = QFileInfo(path).path()) {
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
}

TEST(SingleInstanceServer, OtherUsersCannotReachIt) {
    // Only the runtime folder itself keeps others out.
    openParents(apptest::privateRuntimeFolder());
    QObject parent;
    QLocalServer* server = startSingleInstanceServer(&parent);
    ASSERT_TRUE(server->isListening());
    QObject::connect(server, &QLocalServer::newConnection, [server] {
        serveSingleInstanceConnection(server, [] { return std::uint16_t(64007); });
    });
    // Error 13 comes from the folder, whose mode 0700 stops the other user before the socket file
    // is reached.
    EXPECT_EQ(connectAsNobody(localServerName()), "refused: 13"); // EACCES
    ::chmod(QFile::encodeName(testenv::root()).constData(), 0700);
}

TEST(SingleInstanceServer, PeerOfAnotherUserGetsNoAnswer) {
    // Even where the socket is open to everyone, the server answers only its own user.
    const QString folder = testenv::freshFolder("open");
    openParents(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    // Built by hand instead of with startSingleInstanceServer, so that folder and socket are open
    // to everyone and the check inside serveSingleInstanceConnection is the one barrier left.
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(server.listen(folder + "/open"));
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        serveSingleInstanceConnection(&server, [] { return std::uint16_t(64007); });
    });
    const QString seen = connectAsNobody(folder + "/open");
    // Proves that the client did connect; without this, a refused connection would also pass the
    // next check.
    EXPECT_FALSE(seen.startsWith("refused")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("OK:")) << seen.toStdString();
    ::chmod(QFile::encodeName(testenv::root()).constData(), 0700);
}

} // namespace
