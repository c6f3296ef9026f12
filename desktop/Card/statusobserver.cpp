/*
 * Watches the smart-card readers from a worker thread and turns state changes into signals. A
 * one-second timer drives checkStatus, which keeps the reader list up to date and compares each
 * reader's state with the previous pass. Contactless cards go to the NfcSessionWatchdog, whose
 * hooks lead back to the card buffer and the notification object on their own threads. A
 * reconnection is the one hook that blocks the worker for a result, so shutdown has to release
 * that wait before it joins the thread.
 */
#include "Card/statusobserver.h"

#include "Card/cardbuffer.h"
#include "Card/nfcsessionwatchdog.h"
#include "Card/pcsc.h"
#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/threadhandover.h"

#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <exception>

namespace {

// Whole ATRs in hex, matched exactly by isContactlessAtr. An entry must not contain a zero byte,
// because the card's ATR is cut at its first one.
const char* const kContactlessAtrs[] = {"3B8980018057434954495A323191", "3B8F80018031B865B08505",
                                        "3B8F80018031B865B08503"};

// The lookup uses the normalized name, so the settings have to hold names in the same form.
bool isExcluded(const QString& readerName) {
    return Settings::instance()->excludedReaders().contains(Settings::normalizeReaderName(readerName));
}

// Bits without an entry in the table are left out: state 34 (32 + 2) gives only
// SCARD_STATE_PRESENT, and state 0 gives an empty text.
QString flagNames(DWORD state) {
    QString names;
    for (auto it = StatusObserver::scardStateNames().cbegin(); it != StatusObserver::scardStateNames().cend();
         ++it) {
        if (it.key() != 0 && (state & it.key()) != 0) {
            names += it.value() + QLatin1Char(' ');
        }
    }
    return names;
}

} // namespace

const QMap<DWORD, QString>& StatusObserver::scardStateNames() {
    static const QMap<DWORD, QString> names = {
        {0, "SCARD_STATE_UNAWARE"},     {1, "SCARD_STATE_IGNORE"},       {4, "SCARD_STATE_UNKNOWN"},
        {8, "SCARD_STATE_UNAVAILABLE"}, {16, "SCARD_STATE_EMPTY"},       {32, "SCARD_STATE_PRESENT"},
        {64, "SCARD_STATE_ATRMATCH"},   {128, "SCARD_STATE_EXCLUSIVE"},  {256, "SCARD_STATE_INUSE"},
        {512, "SCARD_STATE_MUTE"},      {1024, "SCARD_STATE_UNPOWERED"},
    };
    return names;
}

namespace {

// Runs a call on the thread of the object (the main thread for the card buffer): directly when
// already there, otherwise queued without waiting.
template <typename Call>
void onThreadOf(QObject* target, Call call) {
    if (target == nullptr) {
        return;
    }
    if (QThread::currentThread() == target->thread()) {
        call();
    } else {
        // The functor outlives this call, so it must capture its data by value. Qt drops the
        // queued call if the target is destroyed first.
        QMetaObject::invokeMethod(target, call, Qt::QueuedConnection);
    }
}

SCException shuttingDown() {
    return SCException(SCException::CardConnectFailed,
                       QStringLiteral("the status observer is shutting down"));
}

} // namespace

// A reconnection queued to the card buffer's thread and its outcome. The queued call holds a
// reference, so the record stays valid after the worker has stopped waiting; the PIN is a copy
// of its own, wiped with the record.
struct StatusObserver::PendingReconnection {
    ~PendingReconnection() { wipeString(pin); }

    // Guards the outcome and both flags between the worker, the queued call and shutdown().
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // the call has run
    bool calledOff = false; // shutdown: the call must not run any more, nobody waits for it
    QString pin;
    QString regNumber;
    QByteArray uid;
    std::exception_ptr failure;
};

// Gives the card buffer's reconnection the look of a plain blocking call: result, UID and
// exception all come back to the caller. On the buffer's own thread it calls directly, since
// waiting there for a queued call would never end. Without a card buffer the result is an empty
// number and uidOut is left alone.
QString StatusObserver::reconnectOnBufferThread(const std::wstring& reader, const QString& pin,
                                                const QByteArray& uid, QByteArray* uidOut) {
    if (cardBuffer_ == nullptr) {
        return QString();
    }
    if (QThread::currentThread() == cardBuffer_->thread()) {
        return cardBuffer_->reconnectNfcCard(reader, pin, uid, uidOut);
    }
    auto call = std::make_shared<PendingReconnection>();
    // Built from the characters, because an ordinary QString copy would share its data with the
    // caller's PIN.
    call->pin = QString(pin.constData(), pin.size());
    {
        std::lock_guard<std::mutex> lock(reconnectionMutex_);
        // Checking stopping_ and registering the call under one lock leaves no gap: either
        // shutdown() finds the record and calls it off, or this check sees that shutdown has
        // begun.
        if (stopping_) {
            throw shuttingDown();
        }
        pendingReconnection_ = call;
    }
    threadhandover::release(call.get());
    QMetaObject::invokeMethod(
        cardBuffer_,
        [call, buffer = cardBuffer_, reader, uid] {
            // The PIN is copied under the record's lock: the record (and its PIN, wiped with it)
            // may go on the worker's thread once the worker stops waiting.
            QString pin;
            threadhandover::acquire(call.get());
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                if (call->calledOff) {
                    return;
                }
                pin = QString(call->pin.constData(), call->pin.size());
            }
            // shutdown() runs on this thread too, so it cannot call the reconnection off halfway.
            QString regNumber;
            QByteArray connectedUid;
            std::exception_ptr failure;
            // An exception must not escape into the event loop that runs this functor. It is
            // stored and thrown again on the waiting thread. The record's lock is not held during
            // the card work.
            try {
                regNumber = buffer->reconnectNfcCard(reader, pin, uid, &connectedUid);
            } catch (...) {
                failure = std::current_exception();
            }
            wipeString(pin);
            std::lock_guard<std::mutex> lock(call->mutex);
            call->regNumber = regNumber;
            call->uid = connectedUid;
            call->failure = failure;
            call->finished = true;
            call->changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock<std::mutex> lock(call->mutex);
    // The condition also covers a call that finished before the wait began, and wake-ups without a
    // cause.
    call->changed.wait(lock, [&call] { return call->finished || call->calledOff; });
    const bool finished = call->finished;
    // Released before reconnectionMutex_ is taken: shutdown() locks reconnectionMutex_ first and
    // the record second, so holding both here in the other order could deadlock. The outcome can
    // be read without the lock afterwards, because a finished call does not write to it again.
    lock.unlock();
    {
        std::lock_guard<std::mutex> pendingLock(reconnectionMutex_);
        pendingReconnection_.reset();
    }
    // A call that did finish keeps its result even if shutdown called it off at the same moment.
    if (!finished) {
        throw shuttingDown();
    }
    if (call->failure) {
        std::rethrow_exception(call->failure);
    }
    if (uidOut != nullptr) {
        *uidOut = call->uid;
    }
    return call->regNumber;
}

// Wires the watchdog to its surroundings through hooks and passes its signals on as the observer's
// own, so listeners need only connect to this object. The reconnect hook waits for its result; the
// other hooks return without waiting when their target lives on another thread.
StatusObserver::StatusObserver(CardBuffer* cardBuffer, QObject* notifications)
    : notifications_(notifications), cardBuffer_(cardBuffer) {
    NfcSessionWatchdog::Hooks hooks;
    hooks.reconnect = [this](const std::wstring& reader, const QString& pin, const QByteArray& uid,
                             QByteArray* uidOut) {
        return reconnectOnBufferThread(reader, pin, uid, uidOut);
    };
    hooks.setBufferRegNumber = [this](const QString& regNumber) {
        // The buffer pointer and the number are captured by value, since the assignment may run
        // after this hook has returned.
        onThreadOf(cardBuffer_, [buffer = cardBuffer_, regNumber] { buffer->nfcRegNumber = regNumber; });
    };
    // The card-status notification service marks the subscriptions of the number absent, on
    // its own (the main) thread.
    hooks.clearPresence = [this](const QString& regNumber) {
        if (notifications_ != nullptr) {
            // Called by name, so the object needs an invokable clearPresence that takes one
            // QString.
            QMetaObject::invokeMethod(notifications_, "clearPresence", Qt::QueuedConnection,
                                      Q_ARG(QString, regNumber));
        }
    };
    hooks.forgetCard = [this](const QString& regNumber) {
        onThreadOf(cardBuffer_, [buffer = cardBuffer_, regNumber] { buffer->forgetCard(regNumber); });
    };
    // As a child of the observer, the watchdog moves to the worker thread together with it in
    // start().
    watchdog_ = new NfcSessionWatchdog(std::move(hooks), this);
    connect(watchdog_, &NfcSessionWatchdog::cardInserted, this, &StatusObserver::cardInserted);
    connect(watchdog_, &NfcSessionWatchdog::cardRemoved, this, &StatusObserver::cardRemoved);
    connect(watchdog_, &NfcSessionWatchdog::cardDisconnected, this, &StatusObserver::cardDisconnected);
    connect(watchdog_, &NfcSessionWatchdog::cardReconnected, this, &StatusObserver::cardReconnected);
    connect(watchdog_, &NfcSessionWatchdog::NFCSessionEnded, this, &StatusObserver::NFCSessionEnded);
    connect(watchdog_, &NfcSessionWatchdog::wrongNFCPIN, this, &StatusObserver::wrongNFCPIN);
    connect(watchdog_, &NfcSessionWatchdog::PIN1CodeLocked, this, &StatusObserver::PIN1CodeLocked);
    connect(watchdog_, &NfcSessionWatchdog::startingNFCSessionFailed, this,
            &StatusObserver::startingNFCSessionFailed);
}

StatusObserver::~StatusObserver() {
    shutdown();
}

// Ends the polling in a fixed order: release a waiting reconnection, stop the timer, join the
// worker, then delete what it used. Joining first could hang, as the worker may be waiting for a
// call that only this thread can run. The destructor calls this again, when the timer and thread
// pointers are already null and their steps are skipped.
void StatusObserver::shutdown() {
    {
        // The worker may be waiting for a reconnection queued to this thread: release it before
        // waiting for the worker, and let no new one start.
        std::lock_guard<std::mutex> lock(reconnectionMutex_);
        stopping_ = true;
        if (pendingReconnection_ != nullptr) {
            std::lock_guard<std::mutex> callLock(pendingReconnection_->mutex);
            pendingReconnection_->calledOff = true;
            pendingReconnection_->changed.notify_all();
        }
    }
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
    }
    if (thread_ != nullptr && thread_->isRunning()) {
        thread_->quit();
        // quit() takes effect only when the worker is back in its event loop, so a pass in
        // progress is completed first.
        thread_->wait();
        threadhandover::acquire(this);
    }
    delete pollTimer_;
    pollTimer_ = nullptr;
    // The worker has ended (or never ran): no tick of the contactless session comes any more.
    watchdog_->releaseTimer();
    delete thread_;
    thread_ = nullptr;
}

QString StatusObserver::observed() {
    QMutexLocker locker(&mutex_);
    return observedReader_;
}

void StatusObserver::setObserved(const QString& name) {
    QMutexLocker locker(&mutex_);
    observedReader_ = name;
}

// The name matters to checkReaders, which clears it and emits cardRemoved when that reader
// disappears.
void StatusObserver::update(const QString& readerName) {
    setObserved(readerName);
    logs::debug(QStringLiteral("Observing ") + readerName);
}

void StatusObserver::start() {
    if (pollTimer_ == nullptr) {
        // The timer has no parent, so moveToThread below leaves it on the thread that called
        // start().
        pollTimer_ = new QTimer();
    }
    // AutoConnection compares threads at each timeout. After the move the observer lives on the
    // worker, so checkStatus is queued there and card access does not block the timer's thread.
    connect(pollTimer_, &QTimer::timeout, this, &StatusObserver::checkStatus, Qt::AutoConnection);
    pollTimer_->start(1000);
    thread_ = new QThread();
    // The worker's last word on this object, for the wait in shutdown().
    connect(
        thread_, &QThread::finished, thread_, [this] { threadhandover::release(this); },
        Qt::DirectConnection);
    moveToThread(thread_);
    thread_->start(QThread::InheritPriority);
}

void StatusObserver::stop() {
    if (pollTimer_ != nullptr) {
        // A QTimer may only be stopped from its own thread, so the call goes through invokeMethod.
        // The worker thread keeps running until shutdown().
        QMetaObject::invokeMethod(pollTimer_, &QTimer::stop);
    }
}

// Cards are checked on each tick, readers on one tick in five: tick_ runs 0, 1, 2, 3, 4, 0, so the
// list is renewed about every five seconds. The readers come first so that a new one is included
// in the same tick's card check.
void StatusObserver::checkStatus() {
    if (tick_ == 0) {
        checkReaders();
    }
    checkCards();
    tick_ = (tick_ + 1) % 5;
}

// Compares the readers PC/SC lists now with readerNames_ and signals the differences. readerNames_
// and readerStates_ are parallel: entry i of both belongs to the same reader, so they must grow,
// shrink and be cleared together.
void StatusObserver::checkReaders() {
    try {
        PcscContext context;
        DWORD length = 0;
        const LONG result = PCSC::listReaders(context.handle(), nullptr, nullptr, &length);
        if (winapi::pcscCode(result) == winapi::pcscCode(SCARD_E_NO_READERS_AVAILABLE)) {
            readerNames_.clear();
            readerStates_.clear();
            setObserved(QString());
            logs::debug(QStringLiteral("Readers cleared"));
            // readersPresent_ limits these signals to the first check that finds the readers gone;
            // later checks with no reader skip them.
            if (readersPresent_) {
                if (!cardRemovedSeen_) {
                    qDebug() << "Card removed while removing all readers!";
                    emit cardRemoved();
                }
                qDebug() << "Removed all readers!";
                emit readerRemoved();
                emit allReadersRemoved();
            }
            readersPresent_ = false;
            return;
        }
        if (result != SCARD_S_SUCCESS || length == 0) {
            return;
        }
        // The length counts characters. The buffer only grows and is reused by later checks.
        if (readerBuffer_.size() < length) {
            readerBuffer_.resize(length);
        }
        // Passes the room available in and gets the number of characters written back. If the list
        // has outgrown the buffer since the length was asked, the call fails and the next reader
        // check starts over.
        DWORD filled = static_cast<DWORD>(readerBuffer_.size());
        if (PCSC::listReaders(context.handle(), nullptr, readerBuffer_.data(), &filled) != SCARD_S_SUCCESS) {
            return;
        }

        std::vector<std::wstring> current;
        const wchar_t* end = readerBuffer_.data() + std::min<std::size_t>(filled, readerBuffer_.size());
        // The names stand one after another, each ended by a null, with an additional null after
        // the last. For "A\0B\0\0" filled is 5: the loop takes "A" at 0 and "B" at 2, then stops
        // at the null at 4.
        for (const wchar_t* name = readerBuffer_.data(); name < end && *name != L'\0';) {
            const wchar_t* stop = std::find(name, end, L'\0');
            const std::wstring reader(name, stop);
            name = stop + 1;
            const QString text = QString::fromStdWString(reader);
            // A skipped reader is also missing from current, so one that is excluded while being
            // watched is dropped by the removal loop below.
            if (isExcluded(text)) {
                continue;
            }
            readersPresent_ = true;
            current.push_back(reader);
            if (std::find(readerNames_.begin(), readerNames_.end(), reader) == readerNames_.end()) {
                logs::debug(QStringLiteral("Reader added ") + text);
                readerNames_.push_back(reader);
                // The new entry starts with a current state of 0, so a card already in the reader
                // shows up as inserted in the next card check.
                readerStates_.push_back(winapi::SCARD_READERSTATEW());
                qDebug() << "Reader inserted!";
                emit readerInserted();
            }
        }

        // The index moves on only when nothing was erased; after an erase the next reader has
        // taken position i.
        for (std::size_t i = 0; i < readerNames_.size();) {
            if (std::find(current.begin(), current.end(), readerNames_[i]) != current.end()) {
                ++i;
                continue;
            }
            const QString text = QString::fromStdWString(readerNames_[i]);
            logs::debug(QStringLiteral("Reader removed ") + text);
            if (!text.isEmpty() && text == observed()) {
                setObserved(QString());
                emit cardRemoved();
            }
            readerNames_.erase(readerNames_.begin() + static_cast<long>(i));
            readerStates_.erase(readerStates_.begin() + static_cast<long>(i));
        }
    } catch (const SCException&) {
        // No service now: the next tick tries again.
    }
}

// Asks for all reader states in one call and signals the transitions between the stored state and
// the new one. The stored state is replaced only at the end of a reader's turn, after both have
// been compared.
void StatusObserver::checkCards() {
    try {
        PcscContext context;
        // The names live in readerNames_, which may have moved since the last pass.
        for (std::size_t i = 0; i < readerStates_.size(); ++i) {
            readerStates_[i].szReader = readerNames_[i].c_str();
        }
        // With a time-out of 0 ms, pcsc-lite answers SCARD_E_TIMEOUT when no reader changed;
        // the event states are filled all the same, so that is a pass without changes.
        const std::uint32_t result = winapi::pcscCode(PCSC::getStatusChange(
            context.handle(), 0, readerStates_.data(), static_cast<DWORD>(readerStates_.size())));
        // With an empty list any result goes on to the branch below, which emits allReadersRemoved
        // on each such pass.
        if (result != winapi::pcscCode(SCARD_S_SUCCESS) && result != winapi::pcscCode(SCARD_E_TIMEOUT) &&
            !readerStates_.empty()) {
            return;
        }
        if (readerStates_.empty()) {
            emit allReadersRemoved();
            return;
        }

        bool noCard = true;
        for (std::size_t i = 0; i < readerStates_.size(); ++i) {
            winapi::SCARD_READERSTATEW& state = readerStates_[i];
            cardRemovedSeen_ = false;
            // Tested before the unchanged readers are skipped, because a card that simply stays in
            // its reader must still prevent allCardsRemoved.
            if ((state.dwEventState & SCARD_STATE_PRESENT) != 0) {
                noCard = false;
            }
            if ((state.dwEventState & SCARD_STATE_CHANGED) == 0) {
                continue;
            }
            const QString name = QString::fromStdWString(readerNames_[i]);
            if (isExcluded(name)) {
                continue;
            }
            const DWORD previous = state.dwCurrentState;
            const DWORD now = state.dwEventState;
            logs::debug(QStringLiteral("--------------- Reader ") + name +
                        QStringLiteral(" changed state -------------------"));
            logs::debug(
                QStringLiteral("Previous state %1 %2").arg(previous).arg(QString::number(previous, 2)));
            logs::debug(flagNames(previous));
            logs::debug(QStringLiteral("Current state %1 %2").arg(now).arg(QString::number(now, 2)));
            logs::debug(flagNames(now));

            // Only the change from absent to present counts: 16 (empty) to 34 (present and
            // changed) is an insertion, while 32 to 288 (present and in use) is not.
            if ((now & SCARD_STATE_PRESENT) != 0 && (previous & SCARD_STATE_PRESENT) == 0) {
                qDebug() << "Card inserted!";
                // A contactless card does not emit cardInserted here; that signal comes from the
                // watchdog. PIN1 is asked for only while the watchdog has no registration number.
                if (isContactlessCard(readerNames_[i])) {
                    // Only a contactless card is ever reconnected with PACE.
                    watchdog_->setReader(readerNames_[i]);
                    logs::debug(QStringLiteral("Using contactless reader"));
                    if (watchdog_->regNumber().isEmpty()) {
                        emit askPIN1ForNFC();
                    }
                } else {
                    emit cardInserted();
                }
            }
            if ((previous & SCARD_STATE_PRESENT) != 0 && (now & SCARD_STATE_PRESENT) == 0) {
                qDebug() << "Card removed!";
                // The watchdog learns of the loss before the listeners of cardRemoved do.
                watchdog_->cardLost();
                cardRemovedSeen_ = true;
                emit cardRemoved();
            }
            if ((now & SCARD_STATE_UNKNOWN) != 0 && (previous & SCARD_STATE_UNKNOWN) == 0) {
                qDebug() << "Reader removed!";
                emit readerRemoved();
            }
            // Becomes the baseline of the next pass. SCARD_STATE_CHANGED belongs to the answer,
            // not to the state, so 34 is stored as 32; the event count in the high word is kept.
            state.dwCurrentState = now & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        // Emitted on each pass that finds no card, not only on the pass in which the last one
        // went.
        if (noCard) {
            emit allCardsRemoved();
        }
    } catch (const SCException&) {
        // No service now: the next tick tries again.
    }
}

// Cuts the ATR at its first zero byte, which removes the padding of a fixed-size buffer:
// 3B8F80018031B865B08505 followed by zeros is reduced to its 11 bytes and matches.
bool StatusObserver::isContactlessAtr(const QByteArray& atr) {
    const qsizetype zero = atr.indexOf('\0');
    const QByteArray significant = zero < 0 ? atr : atr.left(zero);
    for (const char* text : kContactlessAtrs) {
        if (significant == QByteArray::fromHex(text)) {
            return true;
        }
    }
    return false;
}

// Connects briefly to read the ATR. Any failure gives false, and checkCards then handles the card
// as a contact card and emits cardInserted.
bool StatusObserver::isContactlessCard(const std::wstring& readerName) {
    try {
        PcscContext context;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        // Shared access lets other programs that also share the card keep their connections.
        if (PCSC::connect(context.handle(), readerName.c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) != SCARD_S_SUCCESS) {
            return false;
        }
        wchar_t name[200] = {};
        DWORD nameLength = 200;
        DWORD state = 0;
        unsigned char atr[32] = {};
        DWORD atrLength = sizeof(atr);
        const LONG result = winapi::SCardStatusW(card, name, &nameLength, &state, &protocol, atr, &atrLength);
        // Done before the result is checked, so the handle is closed on both paths.
        // SCARD_LEAVE_CARD leaves the card without a reset.
        PCSC::disconnect(card, SCARD_LEAVE_CARD);
        if (result != SCARD_S_SUCCESS) {
            return false;
        }
        // The length is capped at the buffer size, so the byte array cannot read past atr.
        return isContactlessAtr(QByteArray(reinterpret_cast<const char*>(atr),
                                           static_cast<qsizetype>(std::min<DWORD>(atrLength, sizeof(atr)))));
    } catch (const SCException&) {
        return false;
    }
}

// This slot and those below hand over to the watchdog, which lives on the observer's thread.
// Reached through a queued connection they run there; a direct call would run the watchdog on the
// caller's thread.
void StatusObserver::checkNFCStatus() {
    watchdog_->checkNFCStatus();
}

void StatusObserver::startNFCTimeout() {
    watchdog_->startNFCTimeout();
}

void StatusObserver::startNFCSession(QString password) {
    watchdog_->startNFCSession(password);
    // The password parameter is this slot's own string object, wiped as soon as the watchdog call
    // returns.
    wipeString(password);
}

void StatusObserver::nfcTimeoutChanged(int seconds) {
    watchdog_->nfcTimeoutChanged(seconds);
}

void StatusObserver::stopNFCTimeout() {
    watchdog_->stopNFCTimeout();
}
