#pragma once
// Card-status subscriptions of the command interface's web callers: after a login the caller
// may ask to be told when the holder's card leaves or returns. The observer polls the card
// buffer on a timer and POSTs the card's presence to each subscription's callback address. The
// same timer runs the fast polling of the wait-for-card dialog.

#include "core/outgoingrequest.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QWeakPointer>

#include <cstdint>
#include <functional>
#include <utility>

class BufferedCard;
class CardBuffer;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

class SmartCardObserver : public QObject {
    Q_OBJECT

public:
    struct NotificationInfo {
        QString regNumber;
        QString id;
        QString address;
        QDateTime EndOfLife;
        std::int32_t pollInterval = 0; // minutes; 0 or less: no periodic reports
        QDateTime nextPoll;
        bool isPresent = true;
        bool reportedPresent = true;

        // nextPoll and the two flags are not compared.
        bool operator==(const NotificationInfo& other) const;
        QString toString() const;
    };

    // The answer of a callback server; only End is acted on.
    struct NotificationReply {
        QString id;
        QString regNumber;
        bool End = false;
        static NotificationReply fromJson(const QJsonObject& object);
    };

    using Clock = std::function<QDateTime()>;

    static constexpr int kNormalInterval = 5000; // ms
    static constexpr int kFastInterval = 1000;   // ms
    // The most of a callback answer that is read; a longer answer is abandoned as it arrives.
    static constexpr qint64 kMaxReplySize = 64 * 1024;

    explicit SmartCardObserver(CardBuffer* cardBuffer, QObject* parent = nullptr);
    ~SmartCardObserver() override;

    void addNotification(const QString& address, const QString& id, const QString& regNumber,
                         std::int32_t lifetimeMinutes, std::int32_t pollIntervalMinutes);
    void removeNotification(const QString& id);
    void postCardStatus(const NotificationInfo& info);

    // Callback addresses: https, or http on the loopback interface.
    static bool isAllowedAddress(const QUrl& url);

    const QList<NotificationInfo>& notifications() const { return subscriptions; }
    bool isFastPolling() const { return fastPolling; }
    int pollIntervalMs() const;
    // Local time of the tick logic; the system clock unless a test replaces it.
    void setClock(Clock clock) { clock_ = std::move(clock); }

signals:
    void changeDetected();
    // A card-status post was sent (or refused before sending, then `sent` is false).
    void statusPosted(const QString& id, bool sent);

public slots:
    // Queued from the status observer's worker thread.
    void clearPresence(const QString& regNumber);
    void startFastPolling();
    void doPolling();
    // The end of a card-status post: how it ended, the answer's body and its HTTP status.
    void handleNotificationReply(OutgoingRequest::Outcome outcome, const QByteArray& body, int httpStatus,
                                 SmartCardObserver::NotificationInfo info);

private:
    using CardList = QList<QWeakPointer<BufferedCard>>;

    QDateTime now() const;
    void post(NotificationInfo& info);
    // The buffered cards that are present now.
    CardList presentCards() const;
    // Scans the readers; whether the present cards differ from the record of the subscriptions
    // (which it renews) and from those when fast polling began. A failed scan is a change of both.
    std::pair<bool, bool> scanForChanges();

    CardBuffer* cardBuffer;
    QList<NotificationInfo> subscriptions;
    QTimer* pollTimer;
    bool fastPolling = false;
    QNetworkAccessManager* network;
    Clock clock_;
    // The notifications' own record of the present cards, as of their last poll: other scans of
    // the card buffer (the card operations, the card queries, the card events) leave it alone.
    CardList polledCards_;
    // A subscription came since the last poll: its holder's presence is looked at once more.
    bool subscriptionAdded_ = false;
    // The present cards when fast polling began.
    CardList fastPollingCards_;
};

Q_DECLARE_METATYPE(SmartCardObserver::NotificationInfo)
