/*
 * Connects a BufferedCard to a simulated card and captures what the code under test logs. Commands
 * are answered from a queue that script() fills, unless a test installs its own handler. Qt
 * messages are collected through a message handler kept in globals, while the log file is read
 * from a remembered offset.
 */
#include "cardfixture.h"

#include "core/messagelogger.h"
#include "core/settings.h"

#include <QFile>
#include <QMutex>

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

// Qt may call the handler from several threads, hence the lock around the append.
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker locker(&g_mutex);
    g_lines << message;
}

} // namespace

// The lines and the previous handler are globals, so one object may live at a time; a second would
// clear the first one's lines.
QtMessages::QtMessages() {
    g_lines.clear();
    g_previous = qInstallMessageHandler(capture);
}

QtMessages::~QtMessages() {
    qInstallMessageHandler(g_previous);
}

const QStringList& QtMessages::lines() const {
    return g_lines;
}

bool QtMessages::contains(const QString& text) const {
    for (const QString& line : g_lines) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

LogWatch::LogWatch() {
    start_ = QFile(MessageLogger::instance()->fileName()).size();
}

QString LogWatch::added() const {
    QFile file(MessageLogger::instance()->fileName());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    file.seek(start_);
    return QString::fromUtf8(file.readAll());
}

void CardFixture::SetUp() {
    Settings::instance()->setDebugLog(true);
    // The mode needs the simulator's address and must be in place before connect; TearDown undoes
    // both in reverse order.
    mode = std::make_unique<VirtualCardMode>(simulator.url());
    simulator.card = [this](const QByteArray&) {
        return answers.isEmpty() ? QByteArray::fromHex("6d00") : answers.takeFirst();
    };
    card.connect(0);
}

void CardFixture::TearDown() {
    card.disconnect();
    mode.reset();
}

void CardFixture::script(const QList<const char*>& hexAnswers) {
    for (const char* answer : hexAnswers) {
        answers << QByteArray::fromHex(answer);
    }
}

QStringList CardFixture::sent() const {
    QStringList result;
    for (const QByteArray& command : simulator.commands) {
        result << QString::fromLatin1(command.toHex());
    }
    return result;
}

void CardFixture::makeIdentityCard(const char* cardOid) {
    card.setCardInfo("\x12\x34", "\x00", "VRK", "IDENTITY CARD");
    card.setCardOid(QString::fromLatin1(cardOid));
    card.certificate(0, 0).keyPath = QByteArray::fromHex("3f00");
    card.certificate(0, 0).pinReference = 0x11;
    card.certificate(1, 0).keyPath = QByteArray::fromHex("3f005016");
    card.certificate(1, 0).pinReference = 0x82;
    card.certificate(1, 1).keyPath = QByteArray::fromHex("3f005016");
    card.certificate(1, 1).pinReference = 0x82;
}

void CardFixture::makeOtherCard() {
    // Unlike the identity card, this one gets no card OID and no second signing slot.
    card.setCardInfo("\x56\x78", "\x01", "Maker", "ORGANISATION CARD");
    card.certificate(0, 0).keyPath = QByteArray::fromHex("3f00");
    card.certificate(0, 0).pinReference = 0x91;
    card.certificate(1, 0).keyPath = QByteArray::fromHex("3f005016");
    card.certificate(1, 0).pinReference = 0x95;
}
