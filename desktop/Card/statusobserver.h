#pragma once

#include "Card/observer.h"
#include "platform/winscardw.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CardBuffer;
class NfcSessionWatchdog;
class QThread;
class QTimer;
class SmartCardObserver;

// Polls the PC/SC readers once a second from a worker thread of its own (the reader list every
// fifth tick, the card states every tick, without waiting) and reports what changed through
// its signals. Other objects reach it only through signals and slots, except update().
class StatusObserver : public QObject, public Observer {
    Q_OBJECT

public:
    StatusObserver(CardBuffer* cardBuffer, SmartCardObserver* notifications);
    // Stops polling and joins the worker thread when shutdown() has not done so.
    ~StatusObserver() override;

    void update(const QString& readerName) override;
    // Whether the card in the reader is one of the contactless cards, by its ATR.
    static bool isContactlessCard(const std::wstring& readerName);
    // The ATR test of isContactlessCard: the bytes up to the first zero byte.
    static bool isContactlessAtr(const QByteArray& atr);
    // Names of the PC/SC reader-state flags.
    static const QMap<DWORD, QString>& scardStateNames();

    // Stops the timers and joins the worker thread; called on the main thread before the card
    // buffer goes away. A contactless reconnection that the worker waits for is called off
    // first, so the worker never waits for this thread while this thread waits for it.
    void shutdown();

signals:
    void cardInserted() override;
    void cardRemoved() override;
    void readerInserted() override;
    void readerRemoved() override;
    void allReadersRemoved();
    void allCardsRemoved();
    void cardDisconnected(int secondsLeft);
    void cardReconnected();
    void NFCSessionEnded();
    void askPIN1ForNFC();
    void wrongNFCPIN(int triesLeft);
    void PIN1CodeLocked();
    void startingNFCSessionFailed();

public slots:
    void start();
    void stop();
    void checkReaders();
    void checkCards();
    void checkStatus();
    // Contactless session watchdog (NfcSessionWatchdog, which this object owns and whose signals
    // it passes on).
    void checkNFCStatus();
    void startNFCTimeout();
    void startNFCSession(QString password);
    void nfcTimeoutChanged(int seconds);
    void stopNFCTimeout();

private:
    struct PendingReconnection;

    QString observed();
    void setObserved(const QString& name);
    // CardBuffer::reconnectNfcCard on the card buffer's thread, waited for on the worker until
    // it has run or shutdown() calls it off (then it throws CardConnectFailed).
    QString reconnectOnBufferThread(const std::wstring& reader, const QString& pin, const QByteArray& uid,
                                    QByteArray* uidOut);

    SmartCardObserver* notifications_;
    bool cardRemovedSeen_ = false;
    bool readersPresent_ = false;
    std::vector<std::wstring> readerNames_;
    std::vector<winapi::SCARD_READERSTATEW> readerStates_;
    int tick_ = 0;
    QTimer* pollTimer_ = nullptr;
    QString observedReader_;
    std::vector<wchar_t> readerBuffer_;
    CardBuffer* cardBuffer_;
    NfcSessionWatchdog* watchdog_; // child: moves to the worker thread with this object
    QThread* thread_ = nullptr;
    QMutex mutex_;
    // Guards stopping_ and pendingReconnection_, shared by the worker and shutdown().
    std::mutex reconnectionMutex_;
    bool stopping_ = false;
    std::shared_ptr<PendingReconnection> pendingReconnection_;
};
