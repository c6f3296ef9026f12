/*
 * Turns messages of the program and of Qt into entries of a log file and passes errors to the
 * event log as well. Direct calls and messageHandler() meet in MessageLogger::log(), which filters
 * by the settings and then writes under the mutex. instance() builds the logger from the settings
 * on first use, and that step may emit messages itself; a per-thread counter and a construction
 * flag keep those from coming back in. Qt's messages arrive only after installMessageHandler().
 */
#include "core/messagelogger.h"

#include "core/settings.h"
#include "core/versionnumber.h"
#include "platform/eventlog.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <atomic>
#include <string>

namespace {

// Begins with the same date form as kDateFormat; readAll() relies on that to recognise lines by
// their day.
const QString kTimeStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss ");
const QString kSeparator = QStringLiteral(" | ");
const QString kDebugSeparator = QStringLiteral(" |    Debug    | ");
const QString kDefaultFileName = QStringLiteral("/Error.log");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
constexpr winapi::DWORD kEventId = 0xC0020100;

// Qt's default handler, captured before main runs.
const QtMessageHandler g_previousHandler = qInstallMessageHandler(nullptr);

std::atomic<MessageLogger*> g_instance{nullptr};
std::atomic<bool> g_constructing{false};

// Set while this thread is inside the logger: Qt messages that the logger itself emits then go
// to Qt's default handler only, instead of coming back into the logger.
thread_local int t_insideLogger = 0;

// A counter and not a flag, because scopes nest: messageHandler() raises it to 1, log() to 2, and
// leaving log() must not reopen the logger. A copy would lower it without having raised it.
struct InsideLogger {
    InsideLogger() { ++t_insideLogger; }
    ~InsideLogger() { --t_insideLogger; }
    InsideLogger(const InsideLogger&) = delete;
    InsideLogger& operator=(const InsideLogger&) = delete;
};

// The words are padded to 11 characters so that the columns line up. Debug is not expected here,
// since log() writes it with its own separator; a level outside the enum becomes an error.
QString levelWord(int level) {
    switch (level) {
    case MessageLogger::Information:
        return QStringLiteral("Information");
    case MessageLogger::Warning:
        return QStringLiteral("  Warning  ");
    default:
        return QStringLiteral("   Error   ");
    }
}

} // namespace

MessageLogger* MessageLogger::instance() {
    if (MessageLogger* existing = g_instance.load()) {
        return existing;
    }
    // Creating the settings may log, which can create the logger on the way.
    Settings* settings = Settings::instance();
    if (MessageLogger* existing = g_instance.load()) {
        return existing;
    }
    g_constructing = true;
    auto* logger = new MessageLogger(settings->errorlogPath(), nullptr);
    g_instance = logger;
    g_constructing = false;

    logger->log("Started version " + VersionNumber::currentText(), Information);
    logger->log("Local settings " + settings->userSettingsFileName(), Information);
    logger->log("Global settings " + settings->globalSettingsFileName(), Information);
    return logger;
}

MessageLogger::MessageLogger(const QString& path, QObject* parent)
    : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {
    InsideLogger inside;

    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        qDebug() << "Error log dir cannot be created" << folder;
    }

    // Read access serves readAll(); Append sends writes to the end, wherever reading has moved the
    // position.
    const auto mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;
    file_.setFileName(path);
    if (!file_.open(mode)) {
        qDebug() << "Error opening log file" << path << ": " << file_.errorString();
        const QString defaultPath = Settings::instance()->dataDir() + kDefaultFileName;
        // If the default file is the one that failed, or fails too, the file stays closed and
        // log() hands its entries to qDebug().
        if (path != defaultPath) {
            qDebug() << "Log file was not default file, trying to use default log file instead";
            file_.close();
            file_.setFileName(defaultPath);
            if (!file_.open(mode)) {
                qDebug() << "Error opening default log file" << defaultPath << ": " << file_.errorString();
            }
        }
    }

    eventSource_ = winapi::RegisterEventSourceW(nullptr, u"Velmora ID");
    if (eventSource_ == nullptr) {
        qDebug() << "Event source could not be registered. Error messages will not be logged into event log.";
    }
}

MessageLogger::~MessageLogger() {
    QMutexLocker locker(&mutex_);
    file_.close();
    // The process-wide logger is never destroyed; a logger that is gives its source back.
    if (eventSource_ != nullptr) {
        winapi::DeregisterEventSource(eventSource_);
    }
}

// The clock runs while the mutex is held, so it must not call into the logger: the mutex is not
// recursive.
void MessageLogger::setClock(Clock clock) {
    QMutexLocker locker(&mutex_);
    clock_ = std::move(clock);
}

void MessageLogger::log(const QString& message, int level, bool timeStamp) {
    // The settings are asked before the mutex is taken, since a line logged from there would
    // otherwise wait for a lock its own thread holds. With logging off, errors reach neither the
    // file nor the event log.
    const Settings* settings = Settings::instance();
    if (!settings->allowLogging()) {
        return;
    }
    if (level == Debug && !settings->debugLog()) {
        return;
    }

    InsideLogger inside;
    QMutexLocker locker(&mutex_);

    QString entry;
    if (timeStamp) {
        entry = clock_().toString(kTimeStampFormat);
        if (level == Debug) {
            entry += kDebugSeparator;
        } else {
            entry += kSeparator + levelWord(level) + kSeparator;
        }
        entry += message + "\n";
    } else {
        // Without a time stamp the text is written raw: no level, and no line break unless the
        // caller includes one.
        entry = message;
    }

    if (file_.isOpen()) {
        file_.write(entry.toUtf8());
        file_.flush();
    } else {
        qDebug() << "Log file is not open:" << entry;
    }

    if (level == Error && eventSource_ != nullptr) {
        const std::u16string wide = entry.toStdU16String();
        const winapi::WCHAR* strings[] = {wide.c_str()};
        if (!winapi::ReportEventW(eventSource_, winapi::EVENTLOG_ERROR_TYPE, 0, kEventId, nullptr, 1, 0,
                                  strings, nullptr)) {
            qDebug() << "Error message could not be logged into event log.";
        }
    }
}

QString MessageLogger::fileName() const {
    QMutexLocker locker(&mutex_);
    return file_.fileName();
}

QString MessageLogger::readAll() {
    InsideLogger inside;
    QMutexLocker locker(&mutex_);
    if (!file_.isOpen()) {
        qDebug() << "Log file is not open for ReadAll";
        return {};
    }
    // Read once, so that both prefixes fit together even around midnight.
    const QDate today = clock_().date();
    const QByteArray yesterdayPrefix = today.addDays(-1).toString(kDateFormat).toUtf8();
    const QByteArray todayPrefix = today.toString(kDateFormat).toUtf8();

    file_.seek(0);
    while (!file_.atEnd()) {
        const QByteArray line = file_.readLine();
        if (line.startsWith(yesterdayPrefix) || line.startsWith(todayPrefix)) {
            // readLine() has consumed the matching line, so the result begins with the next one.
            // If the file holds days 1, 2 and 3 and today is day 3, the first line of day 2 is
            // left out and the rest of days 2 and 3 is returned.
            return QString::fromUtf8(file_.readAll());
        }
    }
    return {};
}

void MessageLogger::messageHandler(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
    if (t_insideLogger == 0 && !g_constructing.load()) {
        int level = -1;
        switch (type) {
        case QtDebugMsg:
            level = Debug;
            break;
        case QtWarningMsg:
            level = Warning;
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            level = Error;
            break;
        case QtInfoMsg:
            break;
        }
        if (level >= 0) {
            // Covers instance() too, which may emit Qt messages while the logger does not exist
            // yet.
            InsideLogger inside;
            instance()->log(message, level, true);
        }
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

void installMessageHandler() {
    qInstallMessageHandler(&MessageLogger::messageHandler);
}
