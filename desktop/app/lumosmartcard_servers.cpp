// The tray object's local servers: the command servers with their random-port fall-back, the two
// SCS servers and the single-instance server.

#include "app/lumosmartcard.h"

#include "app/traymessageclickmanager.h"
#include "core/localserver.h"
#include "core/messagelogger.h"
#include "core/settings.h"

#include <QAction>
#include <QDebug>
#include <QMessageBox>
#include <QRandomGenerator64>

#include <algorithm>

namespace {

// Upper bound on the draws, so that a long list of random ports cannot hold up the start.
constexpr int kMaximumRandomTries = 200;
} // namespace

bool LumoSmartCard::serversFine() const {
    return scsServerListening_ && scsCaServerListening_ && commandServersFine_;
}

std::uint16_t LumoSmartCard::firstOpenPort() const {
    // The list is in start order, so the earliest server that still listens wins, and a configured
    // port comes before one opened later.
    for (const HttpServer* server : httpServers_) {
        if (isCommandServerListening(server)) {
            return commandServerPort(server);
        }
    }
    return 0;
}

// Runs at start-up and from the retry entry. It opens the configured ports that are not served
// yet, falls back to random ports only if no server exists at all, and rebuilds the port list of
// the about dialog.
void LumoSmartCard::retryHttpServers() {
    // Goes back to state 0 first, because showConnectionState ignores a repeated state: without
    // this, a retry that fails in the same way would show no message.
    if (connectionState_ != 0) {
        commandServersFine_ = true;
        retryConnectionAction_->setVisible(false);
        connectionState_ = 0;
    }
    aboutClearPorts();
    Settings* settings = Settings::instance();

    for (const std::uint16_t port : settings->httpServerPorts()) {
        // Servers from an earlier run stay open, so a retry must not try to bind their ports a
        // second time.
        const bool served =
            std::any_of(httpServers_.cbegin(), httpServers_.cend(),
                        [&](const HttpServer* server) { return commandServerPort(server) == port; });
        if (served) {
            continue;
        }
        HttpServer* server = createCommandServer();
        if (listenCommandServer(server, port)) {
            httpServers_.append(server);
        } else {
            closeCommandServer(server);
            // With several failing ports the message appears once, as the second call finds the
            // state already at 1.
            showConnectionState(1);
            aboutAddPort(port, false);
        }
    }

    const int count = settings->randomPortCount();
    // A single working server, configured or random, is enough to skip the fall-back.
    if (httpServers_.isEmpty()) {
        HttpServer* server = createCommandServer();
        // With a count of 0 the loop does not run at all, which also keeps the modulo below from
        // dividing by zero. With 500 ports, 200 draws are made at most.
        const int tries = std::min(count, kMaximumRandomTries);
        for (int attempt = 0; attempt < tries; ++attempt) {
            const quint32 value = QRandomGenerator64::global()->generate();
            // The remainder is an index from 0 to count - 1: with 500 ports, a value of 1234 gives
            // index 234. Draws are independent, so the same port can come up twice.
            const std::uint16_t port = settings->randomPortAt(int(value % quint32(count)));
            // One server object is reused for all draws; it joins the list on the first success.
            if (port != 0 && listenCommandServer(server, port)) {
                httpServers_.append(server);
                break;
            }
            aboutAddPort(port, false);
        }
        if (httpServers_.isEmpty()) {
            closeCommandServer(server);
            // Replaces state 1 if a configured port failed before, so the user is also told that
            // there is no connection at all.
            showConnectionState(2);
        }
    }

    // The list in the about dialog was cleared at the start, so servers kept from earlier runs
    // have to be added again along with the new ones.
    for (const HttpServer* server : std::as_const(httpServers_)) {
        aboutAddPort(commandServerPort(server), isCommandServerListening(server));
    }
    commandServersFine_ = true;
}

void LumoSmartCard::showConnectionState(int state) {
    if (state == connectionState_) {
        return;
    }
    if (state == 1) {
        // With the notification switched off, a partial connection counts as fine and the retry
        // entry stays hidden, yet the state is still recorded as 1 below.
        if (!Settings::instance()->notifyPartialConnection()) {
            commandServersFine_ = true;
            retryConnectionAction_->setVisible(false);
        } else {
            commandServersFine_ = false;
            retryConnectionAction_->setVisible(true);
            // The identifier -1 differs from kUpdateMessage, so a click on this message does
            // nothing in messageClicked.
            messageClickManager_->showMessage(
                tr("Velmora ID – Partial connection"),
                tr("Partial connection to browser. Click retry connection to try again."),
                QSystemTrayIcon::Information, kMessageMilliseconds, -1);
        }
    } else if (state == 2) {
        commandServersFine_ = false;
        retryConnectionAction_->setVisible(true);
        messageClickManager_->showMessage(
            tr("Velmora ID – Error in connection"),
            tr("No connection to browser. Click retry connection to try again."), QSystemTrayIcon::Warning,
            kMessageMilliseconds, -1);
    } else if (state == 0) {
        commandServersFine_ = true;
        retryConnectionAction_->setVisible(false);
    }
    connectionState_ = state;
}

void LumoSmartCard::startListeningToSCSServer() {
    const bool listening = listenScsServer();
    if (listening) {
        qDebug() << "SCS port: " << kScsPort;
        logs::log(QStringLiteral("Listening to SCS port %1 succeeded.").arg(kScsPort),
                  MessageLogger::Information);
    } else {
        logs::log(QStringLiteral("Listening to SCS port %1 failed.").arg(kScsPort), MessageLogger::Error);
        QMessageBox box(QMessageBox::Warning, tr("Velmora ID"),
                        tr("Starting SCS Server in port %1 failed!").arg(kScsPort), QMessageBox::Ok);
        // exec() waits for the user in an event loop of its own, so queued signals can reach the
        // tray object here, before the flag below is set.
        box.exec();
    }
    aboutSetScsPortStatus(kScsPort, listening);
    scsServerListening_ = listening;
}

void LumoSmartCard::startListeningToSCSCAServer() {
    const bool listening = listenScsCaServer();
    if (listening) {
        // Set only on success, so the address stays empty when the CA server does not listen.
        localCaPageAddress_ = QStringLiteral("http://127.0.0.1:%1/ca").arg(kScsCaPort);
        qDebug() << "SCS CA port: " << kScsCaPort;
        logs::log(QStringLiteral("Listening to SCS CA port %1 succeeded.").arg(kScsCaPort),
                  MessageLogger::Information);
    } else {
        logs::log(QStringLiteral("Listening to SCS CA port %1 failed.").arg(kScsCaPort),
                  MessageLogger::Error);
        QMessageBox box(QMessageBox::Warning, tr("Velmora ID"),
                        tr("Starting SCS CA Server in port %1 failed!").arg(kScsCaPort), QMessageBox::Ok);
        box.exec();
    }
    scsCaServerListening_ = listening;
}

void LumoSmartCard::LocalServerNewConnection() {
    // Passes a function instead of a number, so the port is looked up when the helper asks for it.
    serveSingleInstanceConnection(localServer_, [this] { return firstOpenPort(); });
}
