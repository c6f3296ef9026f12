/*
 * Checks the log file line by line: which entries are written, how they look, where they go when
 * the file cannot be opened, and what is read back. An entry passes the two switches in Settings,
 * is formatted with the logger's clock and is appended to the file; errors go to the event log as
 * well. Settings and the event log file are shared by all the tests, so the fixture resets them
 * before each one. Most tests use their own logger with a fixed clock, while the last one goes
 * through the singleton and Qt's message handler.
 */
#include "core/messagelogger.h"
#include "core/settings.h"
#include "platform/eventlog.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <thread>
#include <vector>

namespace {

// The one-digit month, day, hour, minute and second show that each field is padded with zeros. For
// readAll this makes 1 May yesterday.
const QDateTime kFixedTime(QDate(2024, 5, 2), QTime(9, 5, 7));

// Reads the event log as one JSON object per line. Splitting leaves an empty piece after the final
// line break, which would otherwise count as a record.
QList<QJsonObject> eventRecords() {
    QList<QJsonObject> records;
    const QByteArray content = testenv::readFile(winapi::eventLogFileName());
    for (const QByteArray& line : content.split('\n')) {
        if (!line.isEmpty()) {
            records.append(QJsonDocument::fromJson(line).object());
        }
    }
    return records;
}

class MessageLoggerTest : public ::testing::Test {
protected:
    // Settings is a singleton, so a switch left on by one test would change the next. The old
    // event log is removed because the tests count its records from zero.
    void SetUp() override {
        Settings::instance()->setAllowLogging(true);
        Settings::instance()->setDebugLog(false);
        folder = testenv::freshFolder("logger");
        // The logs folder is not created here; tests that write through the logger rely on it to
        // make the folder.
        path = folder + "/logs/Error.log";
        QFile::remove(winapi::eventLogFileName());
    }

    // The clock is replaced after construction, so it applies only to entries logged from then on.
    std::unique_ptr<MessageLogger> makeLogger(const QString& file) {
        auto logger = std::make_unique<MessageLogger>(file);
        logger->setClock([] { return kFixedTime; });
        return logger;
    }

    QString folder;
    QString path;
};

struct LineCase {
    int level;
    const char* pattern;
};

TEST_F(MessageLoggerTest, EachLevelHasItsExactLineFormat) {
    // Without this the Debug case would write no line at all.
    Settings::instance()->setDebugLog(true);
    // The level name is centred in 13 characters between the bars: Debug has 4 + 5 + 4, Warning 3
    // + 7 + 3. The accented letter shows that the file is UTF-8.
    const LineCase cases[] = {
        {MessageLogger::Debug, R"(^2024-05-02 09:05:07  \|    Debug    \| message é$)"},
        {MessageLogger::Information, R"(^2024-05-02 09:05:07  \| Information \| message é$)"},
        {MessageLogger::Warning, R"(^2024-05-02 09:05:07  \|   Warning   \| message é$)"},
        {MessageLogger::Error, R"(^2024-05-02 09:05:07  \|    Error    \| message é$)"},
    };
    for (const LineCase& c : cases) {
        // The logger of the previous round is already destroyed, so each level starts with a new
        // file and the count of one line holds.
        QFile::remove(path);
        auto logger = makeLogger(path);
        logger->log(QString::fromUtf8("message é"), c.level);
        const QByteArray content = testenv::readFile(path);
        ASSERT_TRUE(content.endsWith('\n')) << c.level;
        EXPECT_EQ(content.count('\n'), 1) << c.level;
        const QString line = QString::fromUtf8(content.chopped(1));
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(line).hasMatch())
            << "level " << c.level << ": [" << line.toStdString() << "]";
    }
}

TEST_F(MessageLoggerTest, LinesUseTheCurrentLocalTimeByDefault) {
    // No clock is set here, so only the shape of the time stamp can be checked, not its value.
    MessageLogger logger(path);
    logger.log("plain", MessageLogger::Warning);
    const QString line = QString::fromUtf8(testenv::readFile(path));
    const QRegularExpression format(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \|   Warning   \| plain\n$)");
    EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
}

TEST_F(MessageLoggerTest, NothingIsWrittenWhenLoggingIsOff) {
    auto logger = makeLogger(path);
    Settings::instance()->setAllowLogging(false);
    // Debug logging is on to show that the general switch wins over it, for errors and for entries
    // without a time stamp too.
    Settings::instance()->setDebugLog(true);
    // Relies on the levels being consecutive integers from Debug up to Error.
    for (int level = MessageLogger::Debug; level <= MessageLogger::Error; ++level) {
        logger->log("hidden", level);
        logger->log("hidden", level, false);
    }
    EXPECT_TRUE(testenv::readFile(path).isEmpty());
    EXPECT_TRUE(eventRecords().isEmpty());
}

TEST_F(MessageLoggerTest, DebugLinesNeedDebugLog) {
    auto logger = makeLogger(path);
    logger->log("dropped", MessageLogger::Debug);
    logger->log("kept", MessageLogger::Information);
    // The switch is read at each entry: turning it on lets the next debug line through but does
    // not bring back the dropped one.
    Settings::instance()->setDebugLog(true);
    logger->log("debug now", MessageLogger::Debug);
    const QString content = QString::fromUtf8(testenv::readFile(path));
    EXPECT_FALSE(content.contains("dropped"));
    EXPECT_TRUE(content.contains("Information | kept\n"));
    EXPECT_TRUE(content.contains(" |    Debug    | debug now\n"));
}

TEST_F(MessageLoggerTest, EntryWithoutTimeStampIsTheMessageAlone) {
    auto logger = makeLogger(path);
    logger->log("first ", MessageLogger::Warning, false);
    logger->log("second", MessageLogger::Information);
    // Such an entry gets no level and no line break either, so the next one continues on the same
    // line.
    EXPECT_EQ(testenv::readFile(path), QByteArray("first 2024-05-02 09:05:07  | Information | second\n"));
}

TEST_F(MessageLoggerTest, ErrorLinesReachTheEventLog) {
    auto logger = makeLogger(path);
    logger->log("warning only", MessageLogger::Warning);
    logger->log("card failed", MessageLogger::Error);
    const auto records = eventRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["source"].toString(), "Velmora ID");
    EXPECT_EQ(records[0]["type"].toInt(), winapi::EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0]["category"].toInt(), 0);
    EXPECT_EQ(records[0]["eventId"].toInteger(), 0xC0020100LL);
    // The event log receives the whole formatted line with its line break, not just the message.
    EXPECT_EQ(records[0]["strings"].toArray(),
              QJsonArray{"2024-05-02 09:05:07  |    Error    | card failed\n"});
}

TEST_F(MessageLoggerTest, FallsBackToTheDefaultFile) {
    const QString defaultPath = Settings::instance()->dataDir() + "/Error.log";
    QFile::remove(defaultPath);
    QDir().mkpath(Settings::instance()->dataDir()); // the fallback does not create its folder
    QDir().mkpath(path);                            // a folder where the file should be: it cannot be opened
    auto logger = makeLogger(path);
    // fileName() tells which file is really in use, not the one that was asked for.
    EXPECT_EQ(logger->fileName(), defaultPath);
    logger->log("to default", MessageLogger::Information);
    EXPECT_TRUE(testenv::readFile(defaultPath).endsWith("| Information | to default\n"));
    // The logger goes first so that it no longer holds the file open when it is removed.
    logger.reset();
    QFile::remove(defaultPath);
}

TEST_F(MessageLoggerTest, DefaultPathIsNotRetriedAndErrorsStillReachTheEventLog) {
    const QString defaultPath = Settings::instance()->dataDir() + "/Error.log";
    QFile::remove(defaultPath);
    // A folder in place of the default file makes opening fail, and there is no further path to
    // fall back to.
    ASSERT_TRUE(QDir().mkpath(defaultPath));
    auto logger = makeLogger(defaultPath);
    EXPECT_EQ(logger->fileName(), defaultPath);
    EXPECT_FALSE(QFileInfo(defaultPath).isFile());
    logger->log("no file", MessageLogger::Error);
    EXPECT_EQ(eventRecords().size(), 1);

    // The logger's own diagnostics about the closed file must not feed back into it.
    installMessageHandler();
    Settings::instance()->setDebugLog(true);
    logger->log("debug without a file", MessageLogger::Debug);
    // Restores Qt's own handler, so messages from later tests do not end up in the log.
    qInstallMessageHandler(nullptr);
    Settings::instance()->setDebugLog(false);
    EXPECT_TRUE(logger->readAll().isEmpty());
    logger.reset();
    // Left in place, this folder would block the default path for the tests that follow.
    QDir(defaultPath).removeRecursively();
}

TEST_F(MessageLoggerTest, ReadAllReturnsWhatFollowsTheFirstLineOfYesterdayOrToday) {
    QByteArray content;
    for (int i = 1; i <= 9; ++i) {
        // The old lines are dated 20 to 28 April, all before yesterday.
        content += "2024-04-2" + QByteArray::number(i - 1) + " 10:00:00  | Information | old " +
                   QByteArray::number(i) + "\n";
    }
    content += "2024-05-01 23:59:59  | Information | line 10\n";
    content += "2024-05-02 00:00:01  | Information | line 11\n";
    content += "continued line 12\n";
    // Written before the logger opens the file, which must therefore append and not truncate.
    testenv::writeFile(path, content);
    auto logger = makeLogger(path);
    EXPECT_EQ(logger->readAll(), "2024-05-02 00:00:01  | Information | line 11\ncontinued line 12\n");

    // Reading does not move where the next entry goes.
    logger->log("after", MessageLogger::Information);
    EXPECT_TRUE(
        testenv::readFile(path).endsWith("continued line 12\n2024-05-02 09:05:07  | Information | after\n"));

    // Seen from 1 June, no line is from that day or the day before, so there is no mark and
    // nothing is returned.
    logger->setClock([] { return QDateTime(QDate(2024, 6, 1), QTime(12, 0)); });
    EXPECT_TRUE(logger->readAll().isEmpty());
}

TEST_F(MessageLoggerTest, ConcurrentWritersNeverInterleave) {
    auto logger = makeLogger(path);
    constexpr int kThreads = 8;
    constexpr int kEntries = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&logger, t] {
            const QString filler(50, QChar('a' + t));
            for (int i = 0; i < kEntries; ++i) {
                // Even threads write warnings and odd ones errors, so half of the entries also
                // take the path to the event log.
                logger->log(QStringLiteral("thread %1 entry %2 %3").arg(t).arg(i).arg(filler),
                            t % 2 == 0 ? MessageLogger::Warning : MessageLogger::Error);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    // The back reference wants the filler's first letter 49 more times, 50 in all, so a line mixed
    // from two threads does not match.
    const QRegularExpression format(
        R"(^2024-05-02 09:05:07  \| (  Warning  |   Error   ) \| thread (\d) entry (\d+) ([a-h])\4{49}$)");
    QList<QByteArray> lines = testenv::readFile(path).split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    // 8 threads with 400 entries each make 3200 lines; a lost or broken line changes the count.
    ASSERT_EQ(lines.size(), kThreads * kEntries);
    std::vector<int> next(kThreads, 0);
    for (const QByteArray& raw : lines) {
        const auto match = format.match(QString::fromUtf8(raw));
        ASSERT_TRUE(match.hasMatch()) << raw.toStdString();
        const int t = match.captured(2).toInt();
        // Threads may alternate freely, but within one thread the entries must come in the order
        // 0, 1, 2 and so on.
        EXPECT_EQ(match.captured(3).toInt(), next[t]++);
        EXPECT_EQ(match.captured(4), QString(QChar('a' + t)));
    }
    // Only the 4 odd threads log errors: 4 * 400 = 1600 records.
    EXPECT_EQ(eventRecords().size(), kThreads / 2 * kEntries);
}

TEST(MessageLoggerSingleton, StartBannerAndQtMessages) {
    // Set before the logger is first used here, since with logging off the banner lines would be
    // dropped.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(false);
    installMessageHandler();
    MessageLogger* logger = MessageLogger::instance();
    EXPECT_EQ(logger, MessageLogger::instance());
    EXPECT_EQ(logger->fileName(), Settings::instance()->errorlogPath());

    qInfo("an information message");
    qDebug("a debug message");
    qWarning("a warning message");
    qCritical("a critical message");
    qInstallMessageHandler(nullptr);

    const QString content = QString::fromUtf8(testenv::readFile(logger->fileName()));
    const QStringList lines = content.split('\n', Qt::SkipEmptyParts);
    // Three banner lines, then the warning and the critical message.
    ASSERT_GE(lines.size(), 5);
    const QString prefix = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \| )";
    EXPECT_TRUE(QRegularExpression(prefix + R"(Information \| Started version 4\.1\.1\.0$)")
                    .match(lines[0])
                    .hasMatch());
    // Takes everything after the second separator, that is, the message without its time and
    // level.
    EXPECT_EQ(lines[1].section(" | ", 2), "Local settings " + Settings::instance()->userSettingsFileName());
    EXPECT_EQ(lines[2].section(" | ", 2),
              "Global settings " + Settings::instance()->globalSettingsFileName());
    // qInfo is held back along with qDebug while debug logging is off, unlike an Information entry
    // given directly to log(), which is written.
    EXPECT_FALSE(content.contains("an information message"));
    EXPECT_FALSE(content.contains("a debug message"));
    EXPECT_TRUE(content.contains("|   Warning   | a warning message\n"));
    EXPECT_TRUE(content.contains("|    Error    | a critical message\n"));
}

} // namespace
