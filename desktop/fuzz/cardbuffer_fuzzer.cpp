// libFuzzer harness: the card buffer's whole card path over arbitrary card answers. The fuzz input
// is what the card in the one reader answers (see cardanswers.h); each run scans the readers with
// certificates of both kinds, then signs with each kind with the PIN given by the caller, so that
// no dialog is asked for (offscreen platform, no display needed).

#include "cardanswers.h"

#include "Card/cardbuffer.h"
#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// HOME, the XDG folders and the platform root of the harness: a temporary folder, removed at exit.
void makePrivateEnvironment() {
    static char root[] = "/tmp/velmora-cardbuffer-fuzz-XXXXXX";
    if (::mkdtemp(root) == nullptr) {
        std::abort();
    }
    const auto set = [](const char* name, const char* sub) {
        const QString path = QString::fromLocal8Bit(root) + "/" + QString::fromLatin1(sub);
        QDir().mkpath(path);
        ::setenv(name, QFile::encodeName(path).constData(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_CONFIG_DIRS", "etc/xdg");
    set("XDG_DATA_DIRS", "usr/share");
    set("VELMORA_DESKTOP_ROOT", "platform");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::atexit([] { QDir(QString::fromLocal8Bit(root)).removeRecursively(); });
}

// VELMORA_FUZZ_LOG: Qt's messages and the outcome of each signing go to the standard error.
bool verbose() {
    static const bool on = std::getenv("VELMORA_FUZZ_LOG") != nullptr;
    return on;
}

struct Signing {
    int kind;
    const char* pin;
};

void sign(CardBuffer& buffer, const Signing& signing, bool identityCard) {
    QString pin = QString::fromLatin1(signing.pin);
    CardCertificate certificate;
    QByteArray signature;
    QString readerName;
    QString readerMode;
    QByteArray signedInfo;
    try {
        buffer.signWithCard("fuzz", CertificateQuery(signing.kind, QString(), {}, 2, {}, {}), pin, QString(),
                            30, QCryptographicHash::Sha256, QString(), certificate, signature, readerName,
                            readerMode, signedInfo, identityCard, 0);
        if (verbose()) {
            std::fprintf(stderr, "kind %d: signature of %lld bytes\n", signing.kind,
                         static_cast<long long>(signature.size()));
        }
    } catch (const SCException& e) {
        if (verbose()) {
            std::fprintf(stderr, "kind %d: card error %d\n", signing.kind, static_cast<int>(e.code()));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makePrivateEnvironment();
    static int argc = 1;
    static char name[] = "cardbuffer_fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    Settings::instance()->setErrorlogPath(QString::fromLocal8Bit(qgetenv("HOME")) + "/log/Error.log");
    MessageLogger::instance();
    // Qt's warnings (one per refused card command) would drown the fuzzer's own output.
    if (!verbose()) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cardanswers::Card::instance().load(data, size);
    CardBuffer buffer;
    bool identityCard = false;
    try {
        PcscContext context;
        for (const int kind : {0, 1}) {
            buffer.updateCards(context.handle(), true, kind, 0);
        }
        for (const BufferedCardPointer& card : buffer.cards()) {
            identityCard = identityCard || card->isIdentityCard();
        }
    } catch (const SCException&) {
    }
    for (const Signing& signing : {Signing{0, "1234"}, Signing{1, "123456"}}) {
        sign(buffer, signing, identityCard);
    }
    cardanswers::Card::instance().endRecording();
    return 0;
}
