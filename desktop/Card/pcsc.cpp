/*
 * Answers PC/SC operations either from WinSCard or from a card simulator on the loopback
 * interface, and reads the settings on each call to choose. In virtual mode a question about
 * reader or card becomes a GET of the simulator's state, and a command becomes a POST with the
 * APDU as base64 in JSON. Both build their address in simulatorAddress and then wait in exchange;
 * if either gives nothing, the caller sees a missing reader or an empty answer. Context,
 * disconnect and transaction calls just succeed in that mode, without a request.
 */
#include "Card/pcsc.h"

#include "core/settings.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QtDebug>

namespace {

const wchar_t kVirtualReader[] = L"Virtual";
// "Virtual", its zero and the zero that ends the list.
constexpr DWORD kVirtualReaderListLength = 9;

// Also stands for a simulator that cannot be reached. A state that is neither of these two texts
// counts as a reader without a card.
const QString kReaderDisconnected = QStringLiteral("ReaderDisconnected");
const QString kCardConnected = QStringLiteral("CardConnected");

// Says once per address that it is not used, so a poll every second does not repeat it.
void warnRejectedAddress(const QString& address) {
    static QMutex mutex;
    // Only the latest address is remembered, so going back to an earlier bad one warns again. The
    // mutex lets callers on several threads share it.
    static QString lastRejected;
    QMutexLocker locker(&mutex);
    if (lastRejected == address) {
        return;
    }
    lastRejected = address;
    qWarning().noquote() << "Virtual card address is not an http address on the loopback interface:"
                         << address;
}

// Sends one request and waits for its end in a local event loop; the body of a successful
// answer, or nothing.
std::optional<QByteArray> exchange(const QUrl& url, const QByteArray* postBody) {
    // A manager for each request belongs to the calling thread, so no thread depends on another
    // one's event loop.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(PCSC::simulatorTimeoutMs.load());
    // Following a redirect could lead to a host that simulatorAddress has not checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = postBody != nullptr ? manager.post(request, *postBody) : manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Stops an oversized answer while it is still arriving. The abort ends the reply with an
    // error, so the result is nothing.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > PCSC::simulatorAnswerLimit) {
            reply->abort();
        }
    });
    // A reply that has already finished will not emit the signal again, and the loop would wait
    // forever. While it runs, user input is held back but timers and other events are still
    // handled, so other code can run before this returns.
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (reply->error() != QNetworkReply::NoError) {
        return std::nullopt;
    }
    // The extra byte tells a full answer from one that is too long: 65536 bytes pass, 65537 do
    // not.
    const QByteArray body = reply->read(PCSC::simulatorAnswerLimit + 1);
    if (body.size() > PCSC::simulatorAnswerLimit) {
        return std::nullopt;
    }
    return body;
}

} // namespace

bool PCSC::virtualMode() {
    return Settings::instance()->virtualCard();
}

std::optional<QUrl> PCSC::simulatorAddress(const QString& path) {
    QString base = Settings::instance()->virtualCardUrl();
    if (base.isEmpty()) {
        base = QString::fromLatin1(defaultSimulatorUrl);
    }
    QUrl url(base, QUrl::StrictMode);
    const QHostAddress host(url.host());
    if (!url.isValid() || url.scheme() != QLatin1String("http") || host.isNull() || !host.isLoopback() ||
        !url.userInfo().isEmpty()) {
        warnRejectedAddress(base);
        return std::nullopt;
    }
    // Trailing slashes go because path brings its own: base path "/sim/" and "/card/state" make
    // "/sim/card/state".
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QByteArray PCSC::transmitToSimulator(const QByteArray& command) {
    const std::optional<QUrl> url = simulatorAddress(QStringLiteral("/card/apdu"));
    if (!url) {
        return {};
    }
    QJsonObject object;
    object.insert(QStringLiteral("apduCommand"), QString::fromLatin1(command.toBase64()));
    object.insert(QStringLiteral("simulatorId"), Settings::instance()->simulatorId());
    const QByteArray body = QJsonDocument(object).toJson();

    const std::optional<QByteArray> answer = exchange(*url, &body);
    if (!answer) {
        return {};
    }
    // Text that is not JSON, or has no "response", ends as an empty string here and so as an empty
    // result, the same as a failed exchange.
    const QJsonDocument document = QJsonDocument::fromJson(*answer);
    const QString response = document.object().value(QStringLiteral("response")).toString();
    // Strict decoding, so damaged base64 is dropped as a whole and not passed on as a shortened
    // card response.
    const auto decoded =
        QByteArray::fromBase64Encoding(response.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    return decoded.decoded;
}

QString PCSC::querySimulatorState() {
    std::optional<QUrl> url = simulatorAddress(QStringLiteral("/card/state"));
    if (!url) {
        return kReaderDisconnected;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("simulatorId"), Settings::instance()->simulatorId());
    url->setQuery(query);

    const std::optional<QByteArray> answer = exchange(*url, nullptr);
    if (!answer) {
        return kReaderDisconnected;
    }
    return QJsonDocument::fromJson(*answer).object().value(QStringLiteral("state")).toString();
}

bool PCSC::isSimulatorReaderPresent() {
    return querySimulatorState() != kReaderDisconnected;
}

bool PCSC::isSimulatorCardPresent() {
    return querySimulatorState() == kCardConnected;
}

// In virtual mode context is not written, so the caller has to initialise it.
LONG PCSC::establishContext(DWORD scope, const void* reserved1, const void* reserved2,
                            SCARDCONTEXT* context) {
    if (virtualMode()) {
        return SCARD_S_SUCCESS;
    }
    return ::SCardEstablishContext(scope, reserved1, reserved2, context);
}

// Works in two steps as WinSCard does: a call with null readers gives the length, 9 characters,
// and a second call with a buffer that large gets the list.
LONG PCSC::listReaders(SCARDCONTEXT context, const wchar_t* groups, wchar_t* readers, DWORD* length) {
    if (!virtualMode()) {
        return winapi::SCardListReadersW(context, groups, readers, length);
    }
    if (!isSimulatorReaderPresent()) {
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    if (length == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (readers != nullptr) {
        if (*length < kVirtualReaderListLength) {
            *length = kVirtualReaderListLength;
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        // Copies the name with its own zero, 8 characters; the ninth, at index 8, ends the list.
        std::copy(std::begin(kVirtualReader), std::end(kVirtualReader), readers);
        readers[kVirtualReaderListLength - 1] = L'\0';
    }
    *length = kVirtualReaderListLength;
    return SCARD_S_SUCCESS;
}

// In virtual mode this returns at once and ignores timeout, so a caller that polls must pace
// itself. Success does not mean that something changed; that is in dwEventState.
LONG PCSC::getStatusChange(SCARDCONTEXT context, DWORD timeout, winapi::SCARD_READERSTATEW* states,
                           DWORD count) {
    if (!virtualMode()) {
        return winapi::SCardGetStatusChangeW(context, timeout, states, count);
    }
    const DWORD state = isSimulatorCardPresent() ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
    for (DWORD i = 0; states != nullptr && i < count; ++i) {
        winapi::SCARD_READERSTATEW& reader = states[i];
        // Entries for other readers keep the dwEventState they came with.
        if (reader.szReader == nullptr || std::wstring(reader.szReader) != kVirtualReader) {
            continue;
        }
        // Compares the caller's last known state with the present one: EMPTY before and a card now
        // gives PRESENT with CHANGED. An entry starting at 0 knows neither, so it is reported as
        // changed.
        const DWORD known = reader.dwCurrentState & (SCARD_STATE_PRESENT | SCARD_STATE_EMPTY);
        reader.dwEventState = state | (known != state ? SCARD_STATE_CHANGED : 0);
    }
    return SCARD_S_SUCCESS;
}

// In virtual mode card and activeProtocol are not written; the result only says whether the
// simulator has a card at this moment.
LONG PCSC::connect(SCARDCONTEXT context, const wchar_t* reader, DWORD shareMode, DWORD protocols,
                   SCARDHANDLE* card, DWORD* activeProtocol) {
    if (!virtualMode()) {
        return winapi::SCardConnectW(context, reader, shareMode, protocols, card, activeProtocol);
    }
    return isSimulatorCardPresent() ? SCARD_S_SUCCESS : SCARD_E_NO_SMARTCARD;
}

LONG PCSC::disconnect(SCARDHANDLE card, DWORD disposition) {
    if (virtualMode()) {
        return SCARD_S_SUCCESS;
    }
    return ::SCardDisconnect(card, disposition);
}

LONG PCSC::beginTransaction(SCARDHANDLE card) {
    if (virtualMode()) {
        return SCARD_S_SUCCESS;
    }
    return ::SCardBeginTransaction(card);
}

LONG PCSC::endTransaction(SCARDHANDLE card, DWORD disposition) {
    if (virtualMode()) {
        return SCARD_S_SUCCESS;
    }
    return ::SCardEndTransaction(card, disposition);
}

QByteArray PCSC::transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const unsigned char* command,
                          DWORD commandLength, SCARD_IO_REQUEST* receivePci, unsigned char* receiveBuffer,
                          DWORD* receiveLength) {
    if (virtualMode()) {
        // fromRawData does not copy, which is enough because the request is finished before this
        // call returns and the caller's buffer outlives it.
        return transmitToSimulator(QByteArray::fromRawData(reinterpret_cast<const char*>(command),
                                                           static_cast<qsizetype>(commandLength)));
    }
    ::SCardTransmit(card, sendPci, command, commandLength, receivePci, receiveBuffer, receiveLength);
    return {};
}
