// scs-demo [--install-ca] [--scs-port N] [--ca-port N] [--command-port N] [--answers FILE]
//
// Builds the card buffer, the SCS server identity, SCSInterface, SCSServer and SCSCAServer as
// the tray object does (the buffer, engine and servers are children of one owner object), with
// the program's card dialogs as the card interaction, and runs the event loop until SIGINT or
// SIGTERM. --install-ca first makes the local CA and server certificate (as "-installSCSCA"
// does; the bundle passphrase comes from the installation's provisioning file). --command-port
// also starts a command server with its command interface, whose TLS identity is the built-in
// bundle of the provisioning file (as "-useInClosedSystem" does). It prints
// "scs-demo listening scs=<port> ca=<port>" (and " command=<port>") once all listen.
//
// --answers FILE is for unattended runs (benchmarks, browser tests) against simulated cards:
// FILE, which must be private to the user, holds "row=N" and "pin=..." lines; every certificate
// choice is answered with row N and every PIN prompt with the PIN. Without it the dialogs wait
// for the user.

#include "Card/cardbuffer.h"
#include "Card/cardinteraction.h"
#include "SCSInterface/localca.h"
#include "SCSInterface/scscaserver.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserver.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/dialogs/dialogcardinteraction.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "server/certificatemanager.h"
#include "server/httpinterface.h"
#include "server/httpserver.h"
#include "server/smartcardobserver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Answers the card dialogs of unattended runs.
class DialogAutoAnswer : public QObject {
public:
    // The PIN is copied, not shared: the caller wipes its own copy in place.
    DialogAutoAnswer(int row, const QString& pin, QObject* parent)
        : QObject(parent), row_(row), pin_(pin.constData(), pin.size()) {
        qApp->installEventFilter(this);
    }
    ~DialogAutoAnswer() override { wipeString(pin_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched)) {
                QPointer<QDialog> guarded(dialog);
                QTimer::singleShot(0, this, [this, guarded] {
                    if (guarded) {
                        answer(guarded);
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void answer(QDialog* dialog) {
        if (auto* list = dialog->findChild<QListView*>(QStringLiteral("choiceList"))) {
            list->setCurrentIndex(list->model()->index(row_, 0));
        } else if (auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"))) {
            // A copy of its own: the dialog wipes its field's buffer in place when it goes.
            input->setText(QString(pin_.constData(), pin_.size()));
        } else {
            // Anything else (a wrong-PIN question, a notice) is declined rather than left open.
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                box->reject();
            }
            return;
        }
        if (auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))) {
            ok->click();
        }
    }

    int row_;
    QString pin_;
};

bool readAnswers(const QString& path, int& row, QString& pin) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        std::fprintf(stderr, "scs-demo: %s must exist and be private to the user\n", qPrintable(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith("row=")) {
            row = line.mid(4).toInt();
        } else if (line.startsWith("pin=")) {
            pin = QString::fromUtf8(line.mid(4));
        }
        wipeBytes(line);
    }
    return !pin.isEmpty();
}

// The command interface and one command server, as the tray object makes them for
// "-useInClosedSystem": the built-in bundle of the provisioning file is the TLS identity.
struct CommandServer {
    explicit CommandServer(CardBuffer* buffer)
        : observer(buffer), certificates([] {
              CertificateManager::Config config =
                  CertificateManager::Config::fromSettings(Settings::instance());
              config.useInClosedSystem = true;
              return config;
          }()),
          commandInterface(&certificates, buffer, &observer), server(&commandInterface, &certificates) {}

    SmartCardObserver observer;
    CertificateManager certificates;
    HttpInterface commandInterface;
    HttpServer server;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing the last card dialog must not end the servers.
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"install-ca", "Make the local CA and server certificate first."});
    parser.addOption({"scs-port", "SCS server port.", "port", "53952"});
    parser.addOption({"ca-port", "CA download server port.", "port", "53953"});
    parser.addOption({"command-port", "Also a command server on this port.", "port"});
    parser.addOption({"answers", "Answer card dialogs from FILE (row=N, pin=...).", "file"});
    parser.process(app);

    // The card operations ask their questions through the program's dialogs.
    setCardInteraction(&DialogCardInteraction::instance());
    QObject owner;
    SCSServerIdentity identity;
    if (parser.isSet("install-ca")) {
        generateLocalCa(identity);
    }
    if (identity.key().isNull() || identity.certificate().isNull()) {
        std::fprintf(stderr, "scs-demo: no SCS server certificate (run with --install-ca)\n");
        return 1;
    }
    if (parser.isSet("answers")) {
        int row = 0;
        QString pin;
        if (!readAnswers(parser.value("answers"), row, pin)) {
            return 1;
        }
        new DialogAutoAnswer(row, pin, &owner);
        wipeString(pin);
    }

    auto* cardBuffer = new CardBuffer(&owner);
    auto* scsInterface = new SCSInterface(cardBuffer, &identity, &owner);
    auto* scsServer = new SCSServer(scsInterface, &identity, &owner);
    auto* caServer = new SCSCAServer(&identity, &owner);
    if (!scsServer->listenOnPort(quint16(parser.value("scs-port").toUInt())) ||
        !caServer->listenOnPort(quint16(parser.value("ca-port").toUInt()))) {
        std::fprintf(stderr, "scs-demo: cannot listen on the ports\n");
        return 2;
    }
    std::unique_ptr<CommandServer> command;
    if (parser.isSet("command-port")) {
        command = std::make_unique<CommandServer>(cardBuffer);
        if (!command->server.listenOnPort(quint16(parser.value("command-port").toUInt()))) {
            std::fprintf(stderr, "scs-demo: cannot listen on the command port\n");
            return 2;
        }
    }
    std::printf("scs-demo listening scs=%u ca=%u", unsigned(scsServer->serverPort()),
                unsigned(caServer->serverPort()));
    if (command != nullptr) {
        std::printf(" command=%u", unsigned(command->server.serverPort()));
    }
    std::printf("\n");
    std::fflush(stdout);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        return 3;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return app.exec();
}
