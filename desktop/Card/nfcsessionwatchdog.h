#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QTimer;

// The contactless session watchdog of the status observer: holds the PIN1 of an open contactless
// session and its card's registration number, and while the card is away tries once a second to
// reconnect it; after the time-out without the card it ends the session.
//
// The status observer owns it on its worker thread, feeds it the card pass's events (setReader,
// cardLost) and forwards its signals. Everything that touches the card buffer and the
// card-status notifications goes through the hooks, which the observer runs on the main thread
// (waiting only for the reconnection).
//
// Rules beyond the plain count-down: an empty PIN is a cancelled entry and never reaches the
// card; reconnections go only to the reader the session started on and only to the card with
// the session's UID (another card is never tried with the stored PIN); the first wrong-PIN or
// locked-PIN answer during a reconnection ends the session.
class NfcSessionWatchdog : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // CardBuffer::reconnectNfcCard(reader, PIN, required UID, UID out): the registration
        // number, or an SCException.
        std::function<QString(const std::wstring&, const QString&, const QByteArray&, QByteArray*)> reconnect;
        // CardBuffer::nfcRegNumber.
        std::function<void(const QString&)> setBufferRegNumber;
        // SmartCardObserver::clearPresence.
        std::function<void(const QString&)> clearPresence;
        // CardBuffer::forgetCard.
        std::function<void(const QString&)> forgetCard;
    };

    static constexpr int defaultTimeout = 10;
    static constexpr int tickMilliseconds = 1000;

    explicit NfcSessionWatchdog(Hooks hooks, QObject* parent = nullptr);
    ~NfcSessionWatchdog() override;

    // Card pass: the reader in which a card was last seen inserted, and any card removal.
    void setReader(const std::wstring& reader) { nfcReader_ = reader; }
    void cardLost() { nfcCardLost_ = true; }

    const QString& regNumber() const { return nfcRegNumber_; }
    int secondsCounted() const { return nfcSeconds_; }
    int timeout() const { return nfcTimeout_; }
    bool cardIsLost() const { return nfcCardLost_; }
    bool timerRunning() const;
    const QTimer* timer() const { return nfcTimer_.get(); }
    // Stops and frees the session timer; on the thread the watchdog lives on.
    void releaseTimer();

public slots:
    void startNFCSession(const QString& pin);
    void checkNFCStatus();
    void stopNFCTimeout();
    void startNFCTimeout();
    void nfcTimeoutChanged(int seconds);

signals:
    void cardInserted();
    void cardRemoved();
    void cardDisconnected(int secondsLeft);
    void cardReconnected();
    void NFCSessionEnded();
    void wrongNFCPIN(int triesLeft);
    void PIN1CodeLocked();
    void startingNFCSessionFailed();

private:
    void endSession();

    Hooks hooks_;
    int nfcSeconds_ = 0;
    bool nfcCardLost_ = false;
    QString nfcRegNumber_;
    std::wstring nfcReader_;
    std::wstring sessionReader_; // the reader the open session started on
    QByteArray sessionUid_;      // the UID of the session's card (empty: the reader gave none)
    std::unique_ptr<QTimer> nfcTimer_;
    QString nfcPassword_;
    int nfcTimeout_ = defaultTimeout;
};
