// The program under a virtual X server with a tray host (trayer), against the simulated card
// behind the private pcscd: its tray icon appears, turns "no cards" when the card is removed and
// "ready" again when it comes back. The screenshots stay in VELMORA_TRAY_SHOTS when that is set.

#include "app/lumosmartcard.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <cmath>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// Checks the tray icon from outside the program, by looking at the screen. Each step moves the
// simulated card with the script named in CARDSIM_ENV_SCRIPT, then polls screenshots until the
// tray corner has the mean colour of the expected icon. SetUp builds environment_ first, because
// the X server, trayer, the screenshot tool and the program all run with it, then starts the
// server before its clients. The tray size constants both configure trayer and locate the crop, so
// they have to change together.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kTrayWidth = 120;
constexpr int kTrayHeight = 32;

struct Rgb {
    double r = 0, g = 0, b = 0;
    // Straight-line distance in RGB space: (200, 0, 0) and (170, 40, 0) differ by 30 and 40, so
    // they are 50 apart.
    double distance(const Rgb& o) const { return std::hypot(r - o.r, g - o.g, b - o.b); }
};

// The mean colour of an icon's opaque pixels.
Rgb iconColour(int kind) {
    const QImage image = QImage(LumoSmartCard::iconResource(kind)).convertToFormat(QImage::Format_ARGB32);
    Rgb sum;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Half-transparent edge pixels are left out, since on screen they are blended with the
            // panel behind them and would pull the mean away from the icon's own colour.
            if (c.alpha() > 200) {
                sum.r += c.red();
                sum.g += c.green();
                sum.b += c.blue();
                ++count;
            }
        }
    }
    // An image without opaque pixels leaves count at 0 and the components NaN; shownKind's "less
    // than" test is then false, so that kind is not picked.
    return {sum.r / count, sum.g / count, sum.b / count};
}

class Program {
public:
    // Environment and channel mode only count when set before start(). The result of
    // waitForStarted is not kept, so callers look at running() or wait for an effect of the
    // program.
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~Program() { stop(); }
    // Asks with SIGTERM and kills only after five seconds without an exit. A repeated call, such
    // as the destructor's after an explicit stop, finds NotRunning and does nothing.
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // SIGTERM; true when the program ended by itself with exit code 0.
    bool terminateCleanly() {
        process_.terminate();
        // The wait comes first because exit status and code mean something only after the end;
        // NormalExit rules out death by a signal, for which the exit code is not valid.
        return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    qint64 pid() const { return process_.processId(); }
    // Reading drains the buffer, so a second call returns only what arrived since the first.
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QProcess process_;
};

QString run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = {}) {
    QProcess process;
    // With no environment set, QProcess passes on the test's own.
    if (!environment.isEmpty()) {
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    process.waitForFinished(60000);
    // Only standard output is returned, so warnings on standard error can't pass for a result. A
    // program that can't start gives an empty string, which the polling callers treat as "not
    // yet".
    return QString::fromUtf8(process.readAllStandardOutput());
}

class TrayUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        // A display number nobody uses.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // bounded(400) gives 0 to 399, so displays :50 to :449 are tried, clear of the low
            // numbers that desktop sessions use.
            display_ = 50 + int(QRandomGenerator::global()->bounded(400));
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display_)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display_))) {
                break;
            }
        }
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("DISPLAY", QStringLiteral(":%1").arg(display_));
        environment_.insert("QT_QPA_PLATFORM", "xcb");
        const QString runtime = testenv::freshFolder("run");
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        environment_.insert("XDG_RUNTIME_DIR", runtime);
        // 24-bit depth keeps the icon colours exact enough to compare. Without TCP, clients reach
        // the server through the Unix socket that the next step waits for.
        server_ = std::make_unique<Program>(
            "Xvfb",
            QStringList{QStringLiteral(":%1").arg(display_), "-screen", "0",
                        QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight), "-nolisten", "tcp"},
            environment_);
        // A fatal failure here skips the test body, but TearDown still runs; its resets accept
        // pointers that were not yet filled.
        ASSERT_TRUE(
            waitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display_)); }));
        // The panel is opaque so that shownKind can take one pixel as the background colour.
        tray_ = std::make_unique<Program>(
            "trayer",
            QStringList{"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                        QString::number(kTrayWidth), "--heighttype", "pixel", "--height",
                        QString::number(kTrayHeight), "--transparent", "false", "--SetDockType", "true"},
            environment_);
        // xdotool prints the ids of matching windows, so empty output means that the panel isn't
        // there yet.
        ASSERT_TRUE(waitFor([&] {
            return !run("xdotool", {"search", "--classname", "panel"}, environment_).trimmed().isEmpty();
        }));
        shots_ = qEnvironmentVariable("VELMORA_TRAY_SHOTS", testenv::freshFolder("shots"));
        QDir().mkpath(shots_);
    }

    void TearDown() override {
        // Clients go before the server; otherwise they would lose their X connection instead of
        // being ended by SIGTERM.
        program_.reset();
        tray_.reset();
        server_.reset();
    }

    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
        QDeadlineTimer deadline(milliseconds);
        // The condition is tested before the deadline, so it runs at least once and once more
        // after the last sleep. A slow condition can overrun the limit, as the clock is read only
        // between calls.
        while (!condition()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(200);
        }
        return true;
    }

    QImage screenshot(const QString& name) {
        const QString file = shots_ + "/" + name + ".png";
        // Polling reuses one name, so each successful shot replaces the one before and the last
        // stays for inspection.
        run("import", {"-window", "root", file}, environment_);
        return QImage(file);
    }

    // The status kind whose icon colour is nearest to what the tray area shows; -1 when the
    // area shows only its background.
    int shownKind(const QString& name) {
        const QImage shot = screenshot(name);
        if (shot.isNull()) {
            return -1;
        }
        // The bottom right corner, where trayer docks: x from 640 - 120 = 520 and y from 480 - 32
        // = 448.
        const QImage area =
            shot.copy(kScreenWidth - kTrayWidth, kScreenHeight - kTrayHeight, kTrayWidth, kTrayHeight);
        // This pixel must stay free of icons, since every other pixel is judged against it.
        const QColor background = area.pixelColor(2, 2);
        const Rgb bg{double(background.red()), double(background.green()), double(background.blue())};
        Rgb sum;
        int count = 0;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QColor c = area.pixelColor(x, y);
                const Rgb p{double(c.red()), double(c.green()), double(c.blue())};
                if (p.distance(bg) > 40) {
                    sum.r += p.r;
                    sum.g += p.g;
                    sum.b += p.b;
                    ++count;
                }
            }
        }
        // Fewer than 50 of the area's 120 * 32 = 3840 pixels is taken as stray marks, not an icon.
        if (count < 50) {
            return -1;
        }
        const Rgb mean{sum.r / count, sum.g / count, sum.b / count};
        int best = -1;
        // Larger than any possible distance (about 442, black to white), so the first valid kind
        // replaces it. The nearest kind wins however far off it is; a new kind needs the loop's
        // upper bound raised.
        double bestDistance = 1e9;
        for (int kind = 0; kind <= 4; ++kind) {
            const double d = mean.distance(iconColour(kind));
            if (d < bestDistance) {
                bestDistance = d;
                best = kind;
            }
        }
        return best;
    }

    bool waitForKind(int kind, const QString& name) {
        // Keeps the last kind seen for the failure message; -2 is a value that shownKind doesn't
        // return.
        int seen = -2;
        const bool reached = waitFor([&] { return (seen = shownKind(name)) == kind; }, 60000);
        if (!reached) {
            ADD_FAILURE() << "tray shows kind " << seen << ", expected " << kind << "; see "
                          << shots_.toStdString();
        }
        return reached;
    }

    void startProgram() {
        program_ = std::make_unique<Program>(QStringLiteral(VELMORA_PROGRAM),
                                             QStringList{"-useInClosedSystem"}, environment_);
        ASSERT_TRUE(program_->running());
    }

    int display_ = 0;
    QProcessEnvironment environment_;
    QString shots_;
    // Members are destroyed in reverse order, so even without TearDown the program would go first
    // and the X server last.
    std::unique_ptr<Program> server_;
    std::unique_ptr<Program> tray_;
    std::unique_ptr<Program> program_;
};

TEST_F(TrayUnderX, IconFollowsTheCard) {
    const QString cardEnv = qEnvironmentVariable("CARDSIM_ENV_SCRIPT");
    // The card is in place before the program starts, so the first check covers the state found at
    // start-up and the later ones cover changes while it runs.
    run(cardEnv, {"insert", "0"});
    startProgram();
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconOk, "1-card-present"));

    run(cardEnv, {"remove", "0"});
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconNoCards, "2-card-removed"));

    run(cardEnv, {"insert", "0"});
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconOk, "3-card-inserted"));

    // One instance per user: its socket is in the private runtime folder.
    QLocalSocket client;
    // QDir::System lists sockets but not regular files or folders, so the first entry is taken as
    // the program's socket. With none, value(0) is empty, the path is the folder itself and
    // connecting fails.
    client.connectToServer(environment_.value("XDG_RUNTIME_DIR") + "/" +
                           QDir(environment_.value("XDG_RUNTIME_DIR")).entryList(QDir::System).value(0));
    EXPECT_TRUE(client.waitForConnected(5000));
    client.abort();

    // The output is read only if the check fails, as gtest evaluates the streamed message just
    // then.
    EXPECT_TRUE(program_->running()) << program_->output().toStdString();
}

} // namespace
