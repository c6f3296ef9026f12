/*
 * Turns a post link into one HTTP POST and reports how it ended as a Result code. sendPostCommand
 * splits the command at its question mark: the left half goes through targetAddress and
 * isAllowedAddress, the right half through readParameters and buildBody. Nothing is sent until the
 * address and the body have both passed. postAndWait then sends the request and waits in a local
 * event loop until it ends. followRedirect applies the same address rule to redirect targets.
 * Between commands only the network manager and the time-out are kept.
 */
#include "server/httpmanager.h"

#include "core/messagelogger.h"
#include "core/outgoingrequest.h"

#include <QDomDocument>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

namespace {

const QString kLongPrefix = QStringLiteral("lumosmartcardpost://");
const QString kShortPrefix = QStringLiteral("lumosmartcardpost:");

// What the link's parameters ask to post.
struct PostParameters {
    QString format = QStringLiteral("JSON");
    // Sorted by name, and a name given twice keeps its last value, so the body does not follow the
    // order of the link.
    QMap<QString, QString> pairs;
};

bool isNameStart(char32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Expects pairs that buildBody has checked, because QDomDocument by default takes element names as
// they are. Values may hold "<" or "&": text nodes are escaped on output.
QByteArray xmlBody(const QMap<QString, QString>& pairs) {
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("result"));
    document.appendChild(root);
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        QDomElement element = document.createElement(it.key());
        element.appendChild(document.createTextNode(it.value()));
        root.appendChild(element);
    }
    return document.toString(1).toUtf8();
}

QByteArray jsonBody(const QMap<QString, QString>& pairs) {
    QJsonObject object;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        // Every value goes in as a JSON string, a number too: "port={PORT}" with port 8080 gives
        // "port": "8080".
        object.insert(it.key(), it.value());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The address part of a link: without the post scheme, and https when it names no scheme.
QString targetAddress(QString address) {
    // The short prefix is the beginning of the long one, so the long one has to be tested first;
    // otherwise its two slashes would stay in the address.
    if (address.startsWith(kLongPrefix, Qt::CaseInsensitive)) {
        address = address.mid(kLongPrefix.size());
    } else if (address.startsWith(kShortPrefix, Qt::CaseInsensitive)) {
        address = address.mid(kShortPrefix.size());
    }
    if (!address.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        address.prepend(QStringLiteral("https://"));
    }
    return address;
}

// The link's name=value pairs, with the port put in where a value asks for it; the pair "type"
// chooses the body's format instead. A piece that is no pair is logged and skipped.
PostParameters readParameters(const QString& text, const QString& portText) {
    PostParameters parameters;
    for (const QString& piece : text.split(QLatin1Char('&'), Qt::KeepEmptyParts)) {
        const QStringList nameValue = piece.split(QLatin1Char('='), Qt::KeepEmptyParts);
        // "a=b=c" gives three parts and is skipped, while "a=" gives two and is kept with an empty
        // value. An empty parameter text is one empty piece, so it is logged once and leaves no
        // pairs.
        if (nameValue.size() != 2) {
            logs::log(
                QStringLiteral("Parameter in wrong format. Give parameters in format: <parameter>=<value>"),
                MessageLogger::Information);
            continue;
        }
        QString value = nameValue[1];
        value.replace(QStringLiteral("{PORT}"), portText);
        // The same placeholder with its braces percent-encoded. Other percent codes in a value are
        // left as they are.
        value.replace(QStringLiteral("%7BPORT%7D"), portText);
        if (nameValue[0] == QLatin1String("type")) {
            // Upper case, so that "type=xml" matches the comparisons in buildBody.
            parameters.format = value.toUpper();
        } else {
            parameters.pairs.insert(nameValue[0], value);
        }
    }
    return parameters;
}

// The body in the format asked for: XML, JSON, or nothing for another format. False (logged) when
// a pair cannot be written as XML.
bool buildBody(const PostParameters& parameters, QString& contentType, QByteArray& body) {
    // Also stays in force for an unknown format, which is posted with an empty body under this
    // type.
    contentType = QStringLiteral("application/json");
    body.clear();
    if (parameters.format == QLatin1String("XML")) {
        // The check comes before any XML is built, so one bad pair refuses the whole command
        // instead of producing a document that no parser accepts.
        for (auto it = parameters.pairs.cbegin(); it != parameters.pairs.cend(); ++it) {
            if (!HTTPManager::isXmlName(it.key()) || !HTTPManager::isXmlText(it.value())) {
                logs::log(QStringLiteral("POST command refused: parameter \"%1\" cannot be written as XML.")
                              .arg(it.key()),
                          MessageLogger::Error);
                return false;
            }
        }
        contentType = QStringLiteral("application/xml");
        body = xmlBody(parameters.pairs);
    } else if (parameters.format == QLatin1String("JSON")) {
        body = jsonBody(parameters.pairs);
    }
    return true;
}

} // namespace

// The network manager is a child of this object and is deleted with it. Under the policy set here
// Qt holds a redirect until it is approved, which is why postAndWait sets a redirect check.
HTTPManager::HTTPManager(QObject* parent) : QObject(parent), networkManager(new QNetworkAccessManager(this)) {
    // Redirects are followed only to addresses that a post command may name itself.
    networkManager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

bool HTTPManager::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    // Compared as text because QHostAddress parses numeric addresses only and does not look names
    // up.
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool HTTPManager::isXmlName(const QString& name) {
    // Code points rather than QChars, so that a character stored as a surrogate pair is tested as
    // one character.
    const QList<uint> codes = name.toUcs4();
    if (codes.isEmpty() || !isNameStart(codes.front())) {
        return false;
    }
    for (uint c : codes) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

bool HTTPManager::isXmlText(const QString& text) {
    for (uint c : text.toUcs4()) {
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed) {
            return false;
        }
    }
    return true;
}

int HTTPManager::sendPostCommand(std::uint16_t port, const QString& command) {
    const QStringList parts = command.split(QLatin1Char('?'), Qt::KeepEmptyParts);
    // Exactly one question mark is accepted, so neither the address nor a value can hold a further
    // one unencoded.
    if (parts.size() != 2) {
        logs::log(
            QStringLiteral("POST command is in wrong format. Give the data in format: <url>?<parameters>"),
            MessageLogger::Error);
        return NotUsable;
    }

    try {
        const QString address = targetAddress(parts[0]);
        const PostParameters parameters = readParameters(parts[1], QString::number(port));
        const QUrl url(address, QUrl::TolerantMode);
        if (!isAllowedAddress(url)) {
            logs::log(QStringLiteral(
                          "POST command refused: only https addresses, or http on the loopback interface, "
                          "are allowed. URL: ") +
                          url.toString(),
                      MessageLogger::Error);
            return NotUsable;
        }
        QString contentType;
        QByteArray body;
        if (!buildBody(parameters, contentType, body)) {
            return NotUsable;
        }
        return postAndWait(url, contentType, body);
    } catch (...) {
        logs::log(QStringLiteral("Failure during the execution of POST command"), MessageLogger::Error);
        return Failed;
    }
}

bool HTTPManager::followRedirect(const QUrl& target) {
    if (isAllowedAddress(target)) {
        return true;
    }
    logs::log(QStringLiteral("POST redirect refused: ") + target.toString(), MessageLogger::Error);
    return false;
}

// The request, the outcome and the loop live in this stack frame, so the function must not return
// while the request is running. Other events are handled during the wait, so unrelated slots may
// run before it returns.
int HTTPManager::postAndWait(const QUrl& url, const QString& contentType, const QByteArray& body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    logs::log(QStringLiteral("Executing POST Command to URL: ") + url.toString() +
                  QStringLiteral(" with body: ") + QString::fromUtf8(body),
              MessageLogger::Debug);

    OutgoingRequest sending(networkManager);
    sending.setRedirectCheck(&HTTPManager::followRedirect);
    OutgoingRequest::Outcome outcome = OutgoingRequest::Outcome::Failed;
    // Connected before the post starts, so that an early end is not missed. The bytes of the
    // answer are ignored.
    connect(&sending, &OutgoingRequest::finished, this,
            [&outcome](OutgoingRequest::Outcome ended, const QByteArray&) { outcome = ended; });
    QEventLoop loop;
    runUntil(loop, &sending, &OutgoingRequest::finished, [&] {
        sending.post(request, body, {int(timeout_.count()), kMaxAnswerSize});
    });

    switch (outcome) {
    case OutgoingRequest::Outcome::Data:
        logs::log(QStringLiteral("Success to send POST"), MessageLogger::Information);
        return Sent;
    case OutgoingRequest::Outcome::TimedOut:
        logs::log(QStringLiteral("POST Timeout"), MessageLogger::Information);
        return TimedOut;
    // These three share one result code; only the error text in the log tells them apart.
    case OutgoingRequest::Outcome::Failed:
    case OutgoingRequest::Outcome::TlsFailed:
    case OutgoingRequest::Outcome::TooLarge:
        break;
    }
    logs::log(QStringLiteral("Failed to send POST: ") + sending.errorText(), MessageLogger::Error);
    return Failed;
}
