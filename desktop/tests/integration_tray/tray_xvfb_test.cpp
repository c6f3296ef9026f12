// The program under a virtual X server with a tray host (trayer), against the simulated card
// behind the private pcscd: its servers listen on the loopback interface, its tray icon appears,
// turns "no cards" when the card is removed and "ready" again when it comes back. The
// screenshots stay in VELMORA_TRAY_SHOTS when that is set.

#include "traysupport.h"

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

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace traytest;

constexpr int kScreenWidth = TrayDisplay::kWidth;
constexpr int kScreenHeight = TrayDisplay::kHeight;
constexpr int kTrayWidth = TrayDisplay::kTrayWidth;
constexpr int kTrayHeight = TrayDisplay::kTrayHeight;

struct Rgb {
    double r = 0, g = 0, b = 0;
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
            if (c.alpha() > 200) {
                sum.r += c.red();
                sum.g += c.green();
                sum.b += c.blue();
                ++count;
            }
        }
    }
    return {sum.r / count, sum.g / count, sum.b / count};
}

class TrayUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        installation();
        ASSERT_TRUE(waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
        commandPort_ = freePort();
        setUserSettings({{"HttpServerPort", QString::number(commandPort_)}});
        display_ = std::make_unique<TrayDisplay>();
        ASSERT_TRUE(display_->ready());
        environment_ = display_->environment();
        shots_ = qEnvironmentVariable("VELMORA_TRAY_SHOTS", testenv::freshFolder("shots"));
        QDir().mkpath(shots_);
    }

    void TearDown() override {
        program_.reset();
        display_.reset();
    }

    QImage screenshot(const QString& name) {
        return QImage(display_->screenshot(shots_ + "/" + name + ".png"));
    }

    // The status kind whose icon colour is nearest to what the tray area shows; -1 when the
    // area shows only its background.
    int shownKind(const QString& name) {
        const QImage shot = screenshot(name);
        if (shot.isNull()) {
            return -1;
        }
        const QImage area =
            shot.copy(kScreenWidth - kTrayWidth, kScreenHeight - kTrayHeight, kTrayWidth, kTrayHeight);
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
        if (count < 50) {
            return -1;
        }
        const Rgb mean{sum.r / count, sum.g / count, sum.b / count};
        int best = -1;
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

    std::uint16_t commandPort_ = 0;
    std::unique_ptr<TrayDisplay> display_;
    QProcessEnvironment environment_;
    QString shots_;
    std::unique_ptr<Program> program_;
};

TEST_F(TrayUnderX, IconFollowsTheCard) {
    const QString cardEnv = qEnvironmentVariable("CARDSIM_ENV_SCRIPT");
    run(cardEnv, {"insert", "0"});
    startProgram();
    // The command server, the SCS server and the SCS CA server listen on the loopback interface.
    const QStringList wanted = {QStringLiteral("127.0.0.1:%1").arg(commandPort_), "127.0.0.1:53952",
                                "127.0.0.1:53953"};
    QStringList sockets;
    EXPECT_TRUE(waitFor([&] {
        sockets = listeningSockets();
        return std::all_of(wanted.begin(), wanted.end(),
                           [&](const QString& s) { return sockets.contains(s); });
    })) << sockets.join(' ').toStdString();
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconOk, "1-card-present"));

    run(cardEnv, {"remove", "0"});
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconNoCards, "2-card-removed"));

    run(cardEnv, {"insert", "0"});
    EXPECT_TRUE(waitForKind(LumoSmartCard::IconOk, "3-card-inserted"));

    // One instance per user: its socket is in the private runtime folder.
    QLocalSocket client;
    client.connectToServer(environment_.value("XDG_RUNTIME_DIR") + "/" +
                           QDir(environment_.value("XDG_RUNTIME_DIR")).entryList(QDir::System).value(0));
    EXPECT_TRUE(client.waitForConnected(5000));
    client.abort();

    EXPECT_TRUE(program_->running()) << program_->output().toStdString();
    // SIGTERM: the program ends in order and its servers with it.
    EXPECT_TRUE(program_->terminateCleanly()) << program_->output().toStdString();
    const QStringList after = listeningSockets();
    for (const QString& socket : wanted) {
        EXPECT_FALSE(after.contains(socket)) << socket.toStdString();
    }
}

} // namespace
