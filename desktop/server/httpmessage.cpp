/*
 * Builds HTTP requests, reads requests and responses piece by piece, and writes their heads for
 * the log with credentials masked. Reading is a state machine: startReading sets Head, the message
 * then moves to Body or straight to Done, and a broken rule ends it in Failed. take feeds it from
 * a caller's buffer, read from a device that it waits on; both hand lines to addHeadLine and bytes
 * to addBody, so the same limits hold. finishHead decides from the content length how much body is
 * to come. endOfData turns a message that was cut short into a failure.
 */
#include "server/httpmessage.h"

#include "core/messagelogger.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

// Index = method value; built once, never changed.
const std::array<QString, 9>& methodTable() {
    // The order has to follow the Method enumeration, because methodFromName casts the index to a
    // Method. Slot 0 is the empty name for None, so that search starts at 1.
    static const std::array<QString, 9> table{
        QString(),
        QStringLiteral("OPTIONS"),
        QStringLiteral("GET"),
        QStringLiteral("HEAD"),
        QStringLiteral("POST"),
        QStringLiteral("PUT"),
        QStringLiteral("DELETE"),
        QStringLiteral("TRACE"),
        QStringLiteral("CONNECT"),
    };
    return table;
}

// A fixed text, so that not even the length of the hidden value shows.
const QString kMasked = QStringLiteral("***");

// A request target with the values of credential-named parameters (";name=" of the path and
// "name=" of the query) replaced.
QString maskedTarget(const QString& target);

// "METHOD target PROTOCOL": the target masked.
QString maskedStartLine(const QString& line) {
    // Empty parts are kept so that join restores the spacing exactly. Each part with an equals
    // sign is masked, not just the second, because a line that failed to parse may have its target
    // elsewhere.
    QStringList parts = line.split(QLatin1Char(' '));
    for (QString& part : parts) {
        if (part.contains(QLatin1Char('='))) {
            part = maskedTarget(part);
        }
    }
    return parts.join(QLatin1Char(' '));
}

// "Name: value": the value masked when the name is a credential's.
QString maskedHeaderLine(const QString& line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !HttpMessage::isCredentialName(line.left(colon))) {
        return line;
    }
    // The caller splits at "\n" only, so a line may still end in "\r". It is put back: "Cookie:
    // a=b\r" becomes "Cookie: ***\r".
    const bool carriageReturn = line.endsWith(QLatin1Char('\r'));
    return line.left(colon + 1) + QLatin1Char(' ') + kMasked +
           (carriageReturn ? QStringLiteral("\r") : QString());
}

// Lines of a head as text; the first non-empty line of the start-line part is the start line.
QString linesForLog(const QByteArray& raw, bool startLinePart) {
    QString text;
    bool startLine = startLinePart;
    for (const QByteArray& line : raw.split('\n')) {
        QString item = QString::fromUtf8(line);
        if (startLine && !item.trimmed().isEmpty()) {
            startLine = false;
            item = maskedStartLine(item);
        } else if (!startLinePart) {
            // In a start-line part this is not reached, so blank lines before the start line pass
            // through unchanged.
            item = maskedHeaderLine(item);
        }
        text += item + QLatin1Char('\n');
    }
    // The loop adds a newline after the last piece too. Removing it leaves as many newlines as the
    // raw bytes had, and empty input gives empty text.
    text.chop(1);
    return text;
}

// The values of credential-named parameters in one part of a target replaced; the pattern's
// second group is the name, its third the value.
QString maskedParameters(const QString& text, const QRegularExpression& parameter) {
    // Copies the text up to each value, then the value or its mask, with done marking the end of
    // what is copied. In "a=1&sessionid=42" the first match copies "a=1" and sets done to 3; the
    // second copies up to position 14, adds the mask and sets done to 16, giving
    // "a=1&sessionid=***".
    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = parameter.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Decoded for the test only, so that "%73ession" is recognised as "session"; the output
        // keeps the name as it was written.
        const QString name = QUrl::fromPercentEncoding(match.captured(2).toUtf8());
        result += text.mid(done, match.capturedStart(3) - done);
        result += HttpMessage::isCredentialName(name) ? kMasked : match.captured(3);
        done = match.capturedEnd(3);
    }
    return result + text.mid(done);
}

QString maskedTarget(const QString& target) {
    // ";name=value" in the path, "name=value" between "&" (or ";") in the query.
    static const QRegularExpression pathParameter(QStringLiteral("(;)([^=;/?#]*)=([^;/?#]*)"));
    // The separator is a group in both patterns, so that name and value have the same group
    // numbers in maskedParameters. The start anchor catches the first parameter, since the query
    // is passed without its question mark.
    static const QRegularExpression queryParameter(QStringLiteral("(^|[&;])([^=&;#]*)=([^&;#]*)"));
    const qsizetype question = target.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return maskedParameters(target, pathParameter);
    }
    return maskedParameters(target.left(question), pathParameter) + QLatin1Char('?') +
           maskedParameters(target.mid(question + 1), queryParameter);
}

// Trimming also removes the line ending, so a blank line gives an empty list; addStartLine relies
// on that. Runs of spaces count as one separator.
QStringList splitAtBlanks(const QByteArray& line) {
    return QString::fromUtf8(line).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

enum class LengthKind { Value, Negative, TooLarge };

// The content length: a missing value or one that is not a decimal number counts as 0.
LengthKind contentLength(const QString& text, qint64& length) {
    length = 0;
    // Leading zeros stay outside the digit group, so "0042" gives the digits "42" and padding does
    // not count towards the length check below. "1e3" does not match and counts as 0.
    static const QRegularExpression number(QStringLiteral("^([+-]?)0*([0-9]*)$"));
    const QRegularExpressionMatch match = number.match(text);
    if (text.isEmpty() || !match.hasMatch() || text == QLatin1String("+") || text == QLatin1String("-")) {
        return LengthKind::Value;
    }
    const QString digits = match.captured(2);
    if (digits.isEmpty()) {
        return LengthKind::Value; // all zeros
    }
    // Tested after the all-zeros case, so "-0" is simply 0 while "-5" is refused.
    if (match.captured(1) == QLatin1String("-")) {
        return LengthKind::Negative;
    }
    // Eighteen digits always fit into a qint64, so the conversion below cannot overflow.
    if (digits.size() > 18) {
        return LengthKind::TooLarge;
    }
    length = digits.toLongLong();
    return length > HttpMessage::kMaxBodySize ? LengthKind::TooLarge : LengthKind::Value;
}

} // namespace

HttpMessage::HttpMessage(QObject* parent) : QObject(parent) {}

// Fills the raw start line and raw headers as well as the parsed fields, so headForLog works for a
// built request as for one that was read. The path goes into the start line exactly as given. For
// None the message is returned but stays invalid.
std::unique_ptr<HttpMessage> HttpMessage::buildRequest(Method method, const QString& host, unsigned int port,
                                                       const QString& path, const QString& contentType,
                                                       const QByteArray& body) {
    auto message = std::make_unique<HttpMessage>();
    message->method = method;
    message->methodText = methodName(method);
    message->protocol = QStringLiteral("HTTP/1.1");
    message->path = path;
    message->setHeader(QStringLiteral("Host"), host + QLatin1Char(':') + QString::number(port));
    message->setHeader(QStringLiteral("Content-Type"), contentType);
    message->setHeader(QStringLiteral("Content-Length"), QString::number(body.size()));
    message->body = body;
    message->statusCode = 0;
    message->rawStartLine =
        (message->methodText + QLatin1Char(' ') + path + QLatin1Char(' ') + message->protocol).toUtf8() +
        "\r\n";
    // A snapshot, so it has to come after the last setHeader call; headers set later do not appear
    // in it.
    message->rawHeaders = message->serializeHeaders();
    message->valid = method != None;
    return message;
}

// Resets the message but not the reading fields such as state_ and contentLength_; startReading
// sets those itself after this call.
void HttpMessage::clear() {
    headers.clear();
    method = None;
    methodText.clear();
    protocol.clear();
    path.clear();
    statusCode = 0;
    rawStartLine.clear();
    rawHeaders.clear();
    body.clear();
    query.clear();
    valid = false;
    error = Error::None;
}

void HttpMessage::setHeader(const QString& name, const QString& value) {
    // Names are stored in lower case because HTTP header names ignore case. Lookups must therefore
    // use lower case, as finishHead does, and serializeHeaders writes the names that way.
    headers.insert(name.toLower(), value);
}

QByteArray HttpMessage::serializeHeaders() const {
    QByteArray block;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        block += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    }
    // The empty line that ends a header block; without it a receiver would go on waiting for
    // headers.
    block += "\r\n";
    return block;
}

HttpMessage::Method HttpMessage::methodFromName(const QString& name) {
    const QString upper = name.toUpper();
    const auto& table = methodTable();
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (table[i] == upper) {
            return Method(i);
        }
    }
    return None;
}

QString HttpMessage::methodName(Method method) {
    const auto& table = methodTable();
    // Checked before indexing, so None or a number outside the table gives an empty name.
    if (method <= None || std::size_t(method) >= table.size()) {
        return {};
    }
    return table[std::size_t(method)];
}

// Once the state is Failed, the feeding methods take nothing more, so the first reason stays until
// startReading. The raw parts are kept for the log. An empty text means that nothing is logged.
HttpMessage::ReadState HttpMessage::fail(Error reason, const QString& logText) {
    valid = false;
    error = reason;
    state_ = ReadState::Failed;
    if (!logText.isEmpty()) {
        logs::information(logText);
    }
    return state_;
}

bool HttpMessage::parseStartLine(const QByteArray& line, bool request) {
    const QStringList parts = splitAtBlanks(line);
    if (request) {
        if (parts.size() != 3) {
            return false;
        }
        methodText = parts[0];
        method = methodFromName(parts[0]);
        const QUrl target(parts[1], QUrl::TolerantMode);
        // "/a?b=1" gives the path "/a" and the query "b=1". Without a query the target is kept as
        // written, not passed through QUrl.
        if (target.hasQuery()) {
            path = target.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
            query = target.query();
        } else {
            path = parts[1];
        }
        protocol = parts[2].toUpper();
        return method != None;
    }
    // A response needs only two parts, since the reason phrase may be missing or contain blanks:
    // "HTTP/1.1 404 Not Found" has four. A status that is not a number is accepted as 0.
    if (parts.size() < 2) {
        return false;
    }
    protocol = parts[0];
    bool ok = false;
    statusCode = parts[1].toInt(&ok, 10);
    if (!ok) {
        statusCode = 0;
    }
    return true;
}

// Must be called before any bytes are fed in, and again for each further message. The caller's
// limit can lower kMaxBodySize but not raise it; with 0, only messages without a body are
// accepted.
void HttpMessage::startReading(bool request, qint64 maxBodySize) {
    clear();
    requestForm_ = request;
    maxBodySize_ = std::min(maxBodySize, kMaxBodySize);
    startLineTaken_ = false;
    contentLength_ = 0;
    state_ = ReadState::Head;
}

HttpMessage::ReadState HttpMessage::addHeadLine(const QByteArray& line) {
    if (state_ != ReadState::Head) {
        return state_;
    }
    // The limit includes the newline. A missing newline counts as too long because the readers
    // here pass on whole lines, or one that was cut at the limit.
    if (line.size() > kMaxLineLength || !line.endsWith('\n')) {
        return lineTooLong();
    }
    if (startLineTaken_) {
        addHeaderLine(line);
    } else {
        addStartLine(line);
    }
    // Limits the sum of the lines, so that endless short lines, blank ones before the start line
    // included, are stopped too. The state test keeps an earlier failure from being replaced.
    if (state_ == ReadState::Head && rawStartLine.size() + rawHeaders.size() > kMaxHeaderBlockSize) {
        return fail(Error::HeaderBlockTooLarge,
                    QStringLiteral("Http request invalid. Header block is larger than %1 bytes.")
                        .arg(kMaxHeaderBlockSize));
    }
    return state_;
}

// Empty lines before the start line are kept with it and skipped.
void HttpMessage::addStartLine(const QByteArray& line) {
    rawStartLine += line;
    if (splitAtBlanks(line).isEmpty()) {
        return;
    }
    startLineTaken_ = true;
    if (!parseStartLine(line, requestForm_)) {
        fail(Error::InvalidStartLine,
             QStringLiteral("Http request invalid. Request: ") + linesForLog(rawStartLine, true));
    }
}

void HttpMessage::addHeaderLine(const QByteArray& line) {
    rawHeaders += line;
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) {
        finishHead();
        return;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // A line without a colon is ignored as a header but remains in rawHeaders.
    if (colon < 0) {
        return;
    }
    const QString name = text.left(colon).trimmed();
    const QString value = text.mid(colon + 1).trimmed();
    // A header without a value is not stored, so an empty "Content-Length:" has the same effect as
    // none at all.
    if (!name.isEmpty() && !value.isEmpty()) {
        setHeader(name, value);
    }
}

// The header block has ended: the content length decides what follows.
void HttpMessage::finishHead() {
    const QString lengthText = headers.value(QStringLiteral("content-length"));
    switch (contentLength(lengthText, contentLength_)) {
    case LengthKind::Negative:
        fail(Error::NegativeContentLength,
             QStringLiteral("Http request invalid. Negative content length: ") + lengthText);
        return;
    case LengthKind::TooLarge:
        fail(Error::ContentLengthTooLarge,
             QStringLiteral("Http request invalid. Content length %1 is above the "
                            "limit of %2 bytes.")
                 .arg(lengthText)
                 .arg(kMaxBodySize));
        return;
    case LengthKind::Value:
        break;
    }
    // The limit given to startReading, which may be lower than the fixed one that contentLength
    // has already applied.
    if (contentLength_ > maxBodySize_) {
        fail(Error::ContentLengthTooLarge,
             QStringLiteral("Http message invalid. Content length %1 is above the limit of %2 bytes.")
                 .arg(contentLength_)
                 .arg(maxBodySize_));
        return;
    }
    // With a content length of 0 or none the message is complete here. Otherwise valid stays false
    // until addBody has taken the last byte.
    state_ = contentLength_ > 0 ? ReadState::Body : ReadState::Done;
    valid = state_ == ReadState::Done;
}

// Takes at most what is missing and returns that count; the rest still belongs to the caller. With
// a content length of 10 and 7 bytes present, 5 new bytes give a return value of 3.
qint64 HttpMessage::addBody(const QByteArray& bytes) {
    if (state_ != ReadState::Body) {
        return 0;
    }
    const qint64 taken = std::min<qint64>(bodyBytesMissing(), bytes.size());
    body += bytes.left(taken);
    if (body.size() >= contentLength_) {
        state_ = ReadState::Done;
        valid = true;
    }
    return taken;
}

qint64 HttpMessage::bodyBytesMissing() const {
    return state_ == ReadState::Body ? contentLength_ - body.size() : 0;
}

// A message with a body needs at least two calls, even when all its bytes are already in the
// buffer. Consumed bytes are removed from the buffer, and those after the end of the message stay
// in it.
HttpMessage::ReadState HttpMessage::take(QByteArray& received) {
    if (state_ == ReadState::Head) {
        // The body waits for the next take: its reader decides from the head first.
        takeHeadLines(received);
    } else if (state_ == ReadState::Body && !received.isEmpty()) {
        received.remove(0, qsizetype(addBody(received)));
    }
    return state_;
}

// The whole lines at the front of the bytes, while the head lasts.
void HttpMessage::takeHeadLines(QByteArray& received) {
    // An offset into the unchanged buffer, so the used lines are removed once at the end. From
    // "A\nB" the line "A\n" is taken, and "B" waits for more bytes.
    qsizetype taken = 0;
    while (state_ == ReadState::Head) {
        const qsizetype end = received.indexOf('\n', taken);
        if (end < 0) {
            // Fails without waiting for the newline, so an endless line cannot make the buffer
            // grow without limit.
            if (received.size() - taken > kMaxLineLength) {
                lineTooLong();
            }
            break;
        }
        addHeadLine(received.mid(taken, end + 1 - taken));
        taken = end + 1;
    }
    received.remove(0, taken);
}

HttpMessage::ReadState HttpMessage::lineTooLong() {
    return fail(Error::LineTooLong,
                QStringLiteral("Http request invalid. A line is longer than %1 bytes.").arg(kMaxLineLength));
}

// To be called when no more bytes will come. In Head or Body it always fails, which is what ends
// the loop in read; Done and Failed are left unchanged.
HttpMessage::ReadState HttpMessage::endOfData() {
    if (state_ == ReadState::Head && !startLineTaken_) {
        // Only whole lines reach rawStartLine, so a first line cut off before its newline also
        // counts as no data. If blank lines did arrive, the start line is reported as invalid
        // instead.
        if (rawStartLine.isEmpty()) {
            return fail(Error::NoData, QString());
        }
        return fail(Error::InvalidStartLine,
                    QStringLiteral("Http request invalid. Request: ") + linesForLog(rawStartLine, true));
    }
    if (state_ == ReadState::Head) {
        return fail(Error::IncompleteHeaders,
                    QStringLiteral("Http request invalid. Headers: ") + linesForLog(rawHeaders, false));
    }
    if (state_ == ReadState::Body) {
        // The body itself is not logged, only how much of it came.
        return fail(Error::IncompleteBody,
                    QStringLiteral("Http request invalid content length. Received %1 of "
                                   "%2 bytes.")
                        .arg(body.size())
                        .arg(contentLength_));
    }
    return state_;
}

// The whole lines that the device holds; false when it holds none.
bool HttpMessage::takeHeadLines(QIODevice* device) {
    bool took = false;
    while (state_ == ReadState::Head && device->canReadLine()) {
        // One byte more than the limit, so that an overlong line arrives cut but still large
        // enough for addHeadLine to refuse it.
        addHeadLine(device->readLine(kMaxLineLength + 1));
        took = true;
    }
    if (state_ == ReadState::Head && device->bytesAvailable() > kMaxLineLength) {
        lineTooLong();
        took = true;
    }
    return took;
}

// What the device holds of the message, and nothing beyond it; false when it held nothing.
bool HttpMessage::takeFromDevice(QIODevice* device) {
    if (state_ == ReadState::Head) {
        return takeHeadLines(device);
    }
    if (state_ == ReadState::Body && device->bytesAvailable() > 0) {
        // Asks for the missing bytes only, so whatever follows the message stays in the device for
        // its next reader.
        addBody(device->read(bodyBytesMissing()));
        return true;
    }
    return false;
}

bool HttpMessage::writeAll(QIODevice* device, const QByteArray& bytes, int timeoutMs) {
    device->write(bytes);
    const auto* tls = qobject_cast<QSslSocket*>(device);
    // With TLS, data leaves the plain buffer once it is encrypted but may still wait to be sent,
    // so both counts have to reach zero. The time-out applies to each wait, not to the whole
    // write.
    while (device->bytesToWrite() > 0 || (tls != nullptr && tls->encryptedBytesToWrite() > 0)) {
        if (!device->waitForBytesWritten(timeoutMs)) {
            return false;
        }
    }
    return true;
}

void HttpMessage::read(QIODevice* device, int timeoutMs, bool request, qint64 maxBodySize) {
    startReading(request, maxBodySize);
    while (state_ == ReadState::Head || state_ == ReadState::Body) {
        if (takeFromDevice(device)) {
            continue;
        }
        // The time-out starts anew with each wait, so a slow sender may take longer in total. A
        // negative value is raised to 0 because Qt would wait without limit. A failed wait,
        // whether by time-out or a closed connection, ends the message.
        if (!device->waitForReadyRead(std::max(timeoutMs, 0))) {
            endOfData();
        }
    }
}

// Has an effect only between the end of the head and the end of the body. It reserves the whole
// announced length, which finishHead has already checked against the limits, so addBody can append
// without reallocating.
void HttpMessage::reserveBody() {
    if (state_ == ReadState::Body) {
        body.reserve(qsizetype(contentLength_));
    }
}

QString HttpMessage::errorText(Error error) {
    switch (error) {
    case Error::LineTooLong:
        return QStringLiteral("A line of the header block is longer than %1 bytes").arg(kMaxLineLength);
    case Error::HeaderBlockTooLarge:
        return QStringLiteral("The header block is larger than %1 bytes").arg(kMaxHeaderBlockSize);
    case Error::NegativeContentLength:
        return QStringLiteral("The content length is negative");
    case Error::ContentLengthTooLarge:
        return QStringLiteral("The content length is above %1 bytes").arg(kMaxBodySize);
    case Error::None:
    case Error::NoData:
    case Error::InvalidStartLine:
    case Error::IncompleteHeaders:
    case Error::IncompleteBody:
        break;
    }
    // Nothing the reader itself refused: the device's own error, if any, tells more.
    return QString();
}

// Made from the raw bytes, so it also shows lines that were not stored as headers. The body is not
// included.
QString HttpMessage::headForLog() const {
    return linesForLog(rawStartLine, true) + linesForLog(rawHeaders, false);
}

// Serves header names and target parameters alike. Four names must match whole, while "session"
// and "ticket" count anywhere in the name, so "JSESSIONID" is masked too.
bool HttpMessage::isCredentialName(const QString& name) {
    static const QStringList kNames{QStringLiteral("cookie"), QStringLiteral("set-cookie"),
                                    QStringLiteral("authorization"), QStringLiteral("proxy-authorization")};
    const QString lower = name.trimmed().toLower();
    return kNames.contains(lower) || lower.contains(QLatin1String("session")) ||
           lower.contains(QLatin1String("ticket"));
}
