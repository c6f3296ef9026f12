#include "server/httpmessage.h"

#include "core/messagelogger.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <array>

namespace {

// Index = method value; built once, never changed.
const std::array<QString, 9>& methodTable() {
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

QStringList splitAtBlanks(const QByteArray& line) {
    return QString::fromUtf8(line).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

enum class LengthKind { Value, Negative, TooLarge };

// The content length: a missing value or one that is not a decimal number counts as 0.
LengthKind contentLength(const QString& text, qint64& length) {
    length = 0;
    static const QRegularExpression number(QStringLiteral("^([+-]?)0*([0-9]*)$"));
    const QRegularExpressionMatch match = number.match(text);
    if (text.isEmpty() || !match.hasMatch() || text == QLatin1String("+") || text == QLatin1String("-")) {
        return LengthKind::Value;
    }
    const QString digits = match.captured(2);
    if (digits.isEmpty()) {
        return LengthKind::Value; // all zeros
    }
    if (match.captured(1) == QLatin1String("-")) {
        return LengthKind::Negative;
    }
    if (digits.size() > 18) {
        return LengthKind::TooLarge;
    }
    length = digits.toLongLong();
    return length > HttpMessage::kMaxBodySize ? LengthKind::TooLarge : LengthKind::Value;
}

} // namespace

HttpMessage::HttpMessage(QObject* parent) : QObject(parent) {}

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
    message->rawHeaders = message->serializeHeaders();
    message->valid = method != None;
    return message;
}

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
    headers.insert(name.toLower(), value);
}

QByteArray HttpMessage::serializeHeaders() const {
    QByteArray block;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        block += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    }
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
    if (method <= None || std::size_t(method) >= table.size()) {
        return {};
    }
    return table[std::size_t(method)];
}

HttpMessage::LineResult HttpMessage::readLine(QIODevice* device, int timeoutMs, QByteArray& line) {
    for (;;) {
        if (device->canReadLine()) {
            line = device->readLine(kMaxLineLength + 1);
            return line.size() <= kMaxLineLength && line.endsWith('\n') ? LineResult::Line
                                                                        : LineResult::TooLong;
        }
        if (device->bytesAvailable() > kMaxLineLength) {
            return LineResult::TooLong;
        }
        if (!device->waitForReadyRead(timeoutMs)) {
            return LineResult::NoData;
        }
    }
}

void HttpMessage::fail(Error reason, const QString& logText) {
    valid = false;
    error = reason;
    if (!logText.isEmpty()) {
        logs::information(logText);
    }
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
        if (target.hasQuery()) {
            path = target.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
            query = target.query();
        } else {
            path = parts[1];
        }
        protocol = parts[2].toUpper();
        return method != None;
    }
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

void HttpMessage::read(QIODevice* device, int timeoutMs, bool request, qint64 maxBodySize) {
    clear();
    const auto headTooLarge = [this] {
        return rawStartLine.size() + rawHeaders.size() > kMaxHeaderBlockSize;
    };
    const QString lineTooLong =
        QStringLiteral("Http request invalid. A line is longer than %1 bytes.").arg(kMaxLineLength);
    const QString headTooLong = QStringLiteral("Http request invalid. Header block is larger than %1 bytes.")
                                    .arg(kMaxHeaderBlockSize);

    // Start line, skipping empty lines in front of it.
    bool taken = false;
    bool accepted = false;
    while (!taken) {
        QByteArray line;
        const LineResult result = readLine(device, timeoutMs, line);
        if (result == LineResult::TooLong) {
            fail(Error::LineTooLong, lineTooLong);
            return;
        }
        if (result == LineResult::NoData) {
            break;
        }
        rawStartLine += line;
        if (headTooLarge()) {
            fail(Error::HeaderBlockTooLarge, headTooLong);
            return;
        }
        if (splitAtBlanks(line).isEmpty()) {
            continue;
        }
        taken = true;
        accepted = parseStartLine(line, request);
    }
    if (!accepted) {
        if (rawStartLine.isEmpty()) {
            fail(Error::NoData, QString());
        } else {
            fail(Error::InvalidStartLine,
                 QStringLiteral("Http request invalid. Request: ") + QString::fromUtf8(rawStartLine));
        }
        return;
    }

    // Header lines up to the empty line.
    for (;;) {
        QByteArray line;
        const LineResult result = readLine(device, timeoutMs, line);
        if (result == LineResult::TooLong) {
            fail(Error::LineTooLong, lineTooLong);
            return;
        }
        if (result == LineResult::NoData) {
            fail(Error::IncompleteHeaders,
                 QStringLiteral("Http request invalid. Headers: ") + QString::fromUtf8(rawHeaders));
            return;
        }
        rawHeaders += line;
        if (headTooLarge()) {
            fail(Error::HeaderBlockTooLarge, headTooLong);
            return;
        }
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty()) {
            break;
        }
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        const QString name = text.left(colon).trimmed();
        const QString value = text.mid(colon + 1).trimmed();
        if (!name.isEmpty() && !value.isEmpty()) {
            setHeader(name, value);
        }
    }

    qint64 length = 0;
    const QString lengthText = headers.value(QStringLiteral("content-length"));
    switch (contentLength(lengthText, length)) {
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
    if (length > maxBodySize) {
        fail(Error::ContentLengthTooLarge,
             QStringLiteral("Http message invalid. Content length %1 is above the limit of %2 bytes.")
                 .arg(length)
                 .arg(maxBodySize));
        return;
    }

    // The body, cut to the content length: what follows stays on the device.
    while (body.size() < length) {
        body += device->read(length - body.size());
        if (body.size() >= length) {
            break;
        }
        if (!device->waitForReadyRead(timeoutMs)) {
            // The body itself is not logged, only how much of it came.
            fail(Error::IncompleteBody,
                 QStringLiteral("Http request invalid content length. Received %1 of %2 bytes.")
                     .arg(body.size())
                     .arg(length));
            return;
        }
    }
    valid = true;
}
