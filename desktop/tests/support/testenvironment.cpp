#include "support/testenvironment.h"

#include "core/dialogs/dialogcardinteraction.h"
#include "core/messagelogger.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace testenv {

namespace {

const QString& rootFolder();

bool g_widgetsRequired = false;
ApplicationFactory g_applicationFactory = nullptr;

QString makeRoot() {
    char pattern[] = "/tmp/velmora-desktop-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        std::abort();
    }
    const QString root = QString::fromLocal8Bit(made);
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = root + "/" + sub;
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Also when only the test list is asked for and no test environment is set up.
    // The path is kept in static storage: this handler runs after the QString statics are gone.
    static char kept[4096];
    std::snprintf(kept, sizeof kept, "%s", made);
    std::atexit([] { QDir(QString::fromLocal8Bit(kept)).removeRecursively(); });
    return root;
}

const QString& rootFolder() {
    static const QString folder = makeRoot();
    return folder;
}

// Set up before main so that nothing reads the real HOME first.
const bool g_environmentReady = !rootFolder().isEmpty();

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "desktop-tests";
        static char* argv[] = {name, nullptr};
        if (g_applicationFactory != nullptr) {
            app_ = g_applicationFactory(argc, argv);
        } else if (g_widgetsRequired) {
            app_ = std::make_unique<QApplication>(argc, argv);
        } else {
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        }
        // The process-wide log goes to a file of its own, away from the default log file
        // (the data folder's "Error.log") that the logger tests take over.
        Settings::instance()->setErrorlogPath(rootFolder() + "/log/Error.log");
        MessageLogger::instance();
        // Card operations ask through the real dialogs, which the tests answer (DialogAnswerer).
        setCardInteraction(&DialogCardInteraction::instance());
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const g_application =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

QString root() {
    return rootFolder();
}

bool requireWidgets() {
    g_widgetsRequired = true;
    return true;
}

bool requireApplication(ApplicationFactory factory) {
    g_applicationFactory = factory;
    return requireWidgets();
}

QString freshFolder(const QString& name) {
    const QString path =
        rootFolder() + "/t/" + name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    file.write(content);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace testenv
