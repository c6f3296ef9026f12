/*
 * Watches the buffered smart cards on a timer and posts a JSON status to subscribers when the
 * presence of their card changes, and at a fixed interval if they asked for one. A tick in
 * doPolling() compares the cards with earlier records, then walks subscriptions, dropping expired
 * entries and posting where needed. isPresent holds the latest known state and reportedPresent the
 * last one posted; a difference between them calls for a post. An answer whose End is true removes
 * its subscription. Fast polling runs the timer at kFastInterval until a change, which
 * changeDetected() announces.
 */
#include "server/smartcardobserver.h"

#include "Card/cardbuffer.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "server/drivermessage.h"
#include "server/httpmanager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

const int g_notificationInfoType = qRegisterMetaType<SmartCardObserver::NotificationInfo>();

// Whether two records hold the same cards (a card no longer held by anyone differs from all).
bool sameCards(const QList<QWeakPointer<BufferedCard>>& one, const QList<QWeakPointer<BufferedCard>>& other) {
    if (one.size() != other.size()) {
        return false;
    }
    // With equal sizes and no duplicates, finding each card of one in other is enough. An expired
    // card gives a null held and makes the records differ; two empty lists are the same.
    for (const QWeakPointer<BufferedCard>& card : one) {
        const QSharedPointer<BufferedCard> held = card.toStrongRef();
        const auto same = [&held](const QWeakPointer<BufferedCard>& entry) {
            return entry.toStrongRef() == held;
        };
        if (held == nullptr || std::none_of(other.cbegin(), other.cend(), same)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Leaves out nextPoll, isPresent and reportedPresent, which can change while a post is under way:
// the copy kept with the post must still match the live entry. EndOfLife is compared, so a late
// answer does not remove a subscription renewed under the same id with another end.
bool SmartCardObserver::NotificationInfo::operator==(const NotificationInfo& other) const {
    return regNumber == other.regNumber && id == other.id && address == other.address &&
           EndOfLife == other.EndOfLife && pollInterval == other.pollInterval;
}

QString SmartCardObserver::NotificationInfo::toString() const {
    return QStringList{regNumber,
                       QStringLiteral("id:"),
                       id,
                       address,
                       QStringLiteral("EndOfLife:"),
                       EndOfLife.toString(Qt::ISODate),
                       QStringLiteral("poll interval:"),
                       QString::number(pollInterval),
                       QStringLiteral("isPresent:"),
                       isPresent ? QStringLiteral("true") : QStringLiteral("false")}
        .join(QLatin1Char(' '));
}

SmartCardObserver::NotificationReply
SmartCardObserver::NotificationReply::fromJson(const QJsonObject& object) {
    NotificationReply reply;
    reply.id = object.value(QStringLiteral("ID")).toString();
    reply.regNumber = object.value(QStringLiteral("RegNumber")).toString();
    const QJsonValue end = object.value(QStringLiteral("End"));
    // Only a JSON boolean counts: the string "true" or the number 1 leaves the subscription in
    // place.
    reply.End = end.isBool() && end.toBool();
    return reply;
}

SmartCardObserver::SmartCardObserver(CardBuffer* cardBuffer, QObject* parent)
    : QObject(parent), cardBuffer(cardBuffer), pollTimer(new QTimer(this)),
      network(new QNetworkAccessManager(this)) {
    Q_UNUSED(g_notificationInfoType)
    // A redirect would carry the holder's registration number to an address the caller did not
    // register, one that may not be allowed as a callback at all.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(pollTimer, &QTimer::timeout, this, &SmartCardObserver::doPolling);
    pollTimer->start(kNormalInterval);
}

SmartCardObserver::~SmartCardObserver() = default;

QDateTime SmartCardObserver::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

int SmartCardObserver::pollIntervalMs() const {
    return pollTimer->interval();
}

bool SmartCardObserver::isAllowedAddress(const QUrl& url) {
    return HTTPManager::isAllowedAddress(url);
}

void SmartCardObserver::addNotification(const QString& address, const QString& id, const QString& regNumber,
                                        std::int32_t lifetimeMinutes, std::int32_t pollIntervalMinutes) {
    const QDateTime created = now();
    NotificationInfo info;
    info.regNumber = regNumber;
    info.id = id;
    info.address = address;
    // Made at 10:00 with 60 and 5 minutes, a subscription ends at 11:00 and is first due at 10:05.
    // Widening to qint64 before multiplying avoids a 32-bit overflow.
    info.EndOfLife = created.addSecs(qint64(lifetimeMinutes) * 60);
    info.pollInterval = pollIntervalMinutes;
    info.nextPoll = created.addSecs(qint64(pollIntervalMinutes) * 60);
    info.isPresent = true;
    info.reportedPresent = true;
    // Replaces an entry with the same id, which keeps ids unique and lets removeNotification()
    // stop at its first match.
    removeNotification(id);
    subscriptions.append(info);
    // The new entry claims presence without a lookup; the flag makes a coming tick treat the cards
    // as changed, so that hasCardFor() can correct it.
    subscriptionAdded_ = true;
    logs::debug(QStringLiteral("Added notification ") + info.toString());
}

void SmartCardObserver::removeNotification(const QString& id) {
    for (qsizetype i = 0; i < subscriptions.size(); ++i) {
        if (subscriptions.at(i).id == id) {
            logs::debug(QStringLiteral("Removing notification ") + subscriptions.at(i).toString());
            subscriptions.removeAt(i);
            return;
        }
    }
}

void SmartCardObserver::clearPresence(const QString& regNumber) {
    for (NotificationInfo& info : subscriptions) {
        if (info.regNumber == regNumber) {
            // Nothing is posted here: isPresent now differs from reportedPresent where presence
            // had been reported, and doPolling() posts the absence without a lookup.
            info.isPresent = false;
        }
    }
}

void SmartCardObserver::startFastPolling() {
    // The caller has just scanned the readers: a change is one from the cards present now.
    if (!fastPolling) {
        fastPollingCards_ = presentCards();
    }
    fastPolling = true;
    pollTimer->start(kFastInterval);
}

SmartCardObserver::CardList SmartCardObserver::presentCards() const {
    CardList present;
    for (const QSharedPointer<BufferedCard>& card : cardBuffer->cards()) {
        if (card->present) {
            present.append(card.toWeakRef());
        }
    }
    return present;
}

std::pair<bool, bool> SmartCardObserver::scanForChanges() {
    bool scanned = false;
    try {
        // Its own answer tells a change since the last scan of any caller.
        scanned = cardBuffer->updateCardCertificates(0, 0);
    } catch (const SCException&) {
        // A failed scan counts as a change for both uses; the record is still renewed, so the next
        // tick compares with the cards known now.
        polledCards_ = presentCards();
        return {true, true};
    }
    const CardList present = presentCards();
    // Another caller's scan may already have used up the change, so the records are compared too.
    // Say card A was present at the last tick, was removed, and a caller scanned and then started
    // fast polling: scanned is false, present and fastPollingCards_ are empty, polledCards_ holds
    // A. The result is {true, false}, so fast polling goes on waiting.
    const bool changed = scanned || !sameCards(present, polledCards_);
    polledCards_ = present;
    return {changed, scanned || !sameCards(present, fastPollingCards_)};
}

void SmartCardObserver::post(NotificationInfo& info) {
    postCardStatus(info);
    // What was just posted counts as reported, so an unchanged presence is not posted again at
    // the next tick.
    info.reportedPresent = info.isPresent;
    logs::debug(QStringLiteral("Setting card status ") +
                (info.reportedPresent ? QStringLiteral("true") : QStringLiteral("false")));
}

void SmartCardObserver::doPolling() {
    if (!fastPolling && subscriptions.isEmpty()) {
        return;
    }
    logs::debug(QStringLiteral("polling cards"));
    auto [changed, changedForFastPolling] = scanForChanges();
    changed = changed || std::exchange(subscriptionAdded_, false);
    if (changedForFastPolling && fastPolling) {
        logs::debug(QStringLiteral("FastPolling"));
        // The normal interval is restored before the signal, so a slot that calls
        // startFastPolling() again is not undone afterwards.
        fastPolling = false;
        pollTimer->start(kNormalInterval);
        emit changeDetected();
    }

    for (qsizetype i = 0; i < subscriptions.size();) {
        NotificationInfo& info = subscriptions[i];
        if (info.EndOfLife < now()) {
            subscriptions.removeAt(i);
            continue;
        }
        if (info.pollInterval > 0 && info.nextPoll < now()) {
            // Counting from the planned time rather than from now keeps late ticks from adding up:
            // due at 10:05:00 and seen at 10:05:03, a 5 minute interval gives 10:10:00.
            info.nextPoll = info.nextPoll.addSecs(qint64(info.pollInterval) * 60);
            post(info);
        } else if (info.isPresent != info.reportedPresent) {
            // Reached for instance after clearPresence(). A post outside the schedule also moves
            // the schedule on by one interval: with 5 minutes and nextPoll at 10:05, a post at
            // 10:02 makes 10:10 the next due time.
            if (info.pollInterval > 0) {
                info.nextPoll = info.nextPoll.addSecs(qint64(info.pollInterval) * 60);
            }
            post(info);
        } else if (changed) {
            info.isPresent = cardBuffer->hasCardFor(info.regNumber);
            if (info.isPresent != info.reportedPresent) {
                if (info.pollInterval > 0) {
                    info.nextPoll = info.nextPoll.addSecs(qint64(info.pollInterval) * 60);
                }
                post(info);
            }
        }
        ++i;
    }
}

void SmartCardObserver::postCardStatus(const NotificationInfo& info) {
    const QUrl url(info.address, QUrl::TolerantMode);
    if (!isAllowedAddress(url)) {
        MessageLogger::instance()->log(
            QStringLiteral("Card status not sent: the notification address is not an https address"),
            MessageLogger::Warning, true);
        emit statusPosted(info.id, false);
        return;
    }
    const QJsonObject status{{QStringLiteral("ID"), info.id},
                             {QStringLiteral("RegNumber"), info.regNumber},
                             {QStringLiteral("Type"), info.isPresent ? 2 : 1}};
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    auto* sending = new OutgoingRequest(network, QString(), this);
    // Connected before post() so that an early end is not missed. The lambda keeps its own copy of
    // info, since the entry may be removed or moved in the list before the answer comes.
    connect(sending, &OutgoingRequest::finished, this,
            [this, sending, info](OutgoingRequest::Outcome outcome, const QByteArray& body) {
                handleNotificationReply(outcome, body, sending->httpStatus(), info);
                sending->deleteLater();
            });
    sending->post(request, toJsonBytes(status), {0, kMaxReplySize});
    // True means that the request was handed over, not that the subscriber answered.
    emit statusPosted(info.id, true);
}

void SmartCardObserver::handleNotificationReply(OutgoingRequest::Outcome outcome, const QByteArray& body,
                                                int httpStatus, SmartCardObserver::NotificationInfo info) {
    // Posts read their answers as they arrive, up to the bound.
    if (outcome == OutgoingRequest::Outcome::TooLarge) {
        logs::log(
            QStringLiteral("Card status answer is larger than %1 bytes; it is not read").arg(kMaxReplySize),
            MessageLogger::Warning);
    }
    logs::debug(QStringLiteral("Notification response: %1 bytes").arg(body.size()));
    if (httpStatus >= 300 && httpStatus < 400) {
        logs::log(
            QStringLiteral("Card status post answered with a redirect (HTTP %1); redirects are not followed")
                .arg(httpStatus),
            MessageLogger::Warning);
    }

    const NotificationReply answer = NotificationReply::fromJson(fromJsonBytes(body));
    logs::debug(QStringLiteral("End: ") + (answer.End ? QStringLiteral("true") : QStringLiteral("false")));
    if (!answer.End) {
        return;
    }
    logs::debug(QStringLiteral("Removing notification ") + info.toString());
    const qsizetype removed =
        subscriptions.removeIf([&info](const NotificationInfo& s) { return s == info; });
    logs::debug(QStringLiteral("Removed %1 notifications").arg(removed));
}
