#include "Card/nfcsessionwatchdog.h"

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QTimer>

NfcSessionWatchdog::NfcSessionWatchdog(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

NfcSessionWatchdog::~NfcSessionWatchdog() {
    wipeString(nfcPassword_);
}

void NfcSessionWatchdog::releaseTimer() {
    nfcTimer_.reset();
}

bool NfcSessionWatchdog::timerRunning() const {
    return nfcTimer_ != nullptr && nfcTimer_->isActive();
}

void NfcSessionWatchdog::startNFCSession(const QString& pin) {
    // An empty entry is a cancel: nothing is sent to the card.
    if (pin.isEmpty()) {
        emit startingNFCSessionFailed();
        return;
    }
    wipeString(nfcPassword_);
    nfcPassword_ = QString(pin.constData(), pin.size()); // its own buffer, wiped when the session ends
    QByteArray uid;
    try {
        nfcRegNumber_ = hooks_.reconnect(nfcReader_, nfcPassword_, QByteArray(), &uid);
    } catch (const SCException& e) {
        if (e.code() == SCException::PaceStatusError) {
            emit wrongNFCPIN((e.sw2() & 0x3F) - 1);
        } else if (e.code() == SCException::PinLocked) {
            emit PIN1CodeLocked();
        } else {
            emit startingNFCSessionFailed();
        }
        return;
    } catch (...) {
        emit startingNFCSessionFailed();
        return;
    }
    sessionReader_ = nfcReader_;
    sessionUid_ = uid;
    hooks_.setBufferRegNumber(nfcRegNumber_);

    nfcTimer_ = std::make_unique<QTimer>();
    connect(nfcTimer_.get(), &QTimer::timeout, this, &NfcSessionWatchdog::checkNFCStatus);
    nfcTimer_->start(tickMilliseconds);
    nfcCardLost_ = false;
    emit cardInserted();
}

void NfcSessionWatchdog::checkNFCStatus() {
    logs::debug("NFCTimeout running");
    // No session (a tick that was queued before the session ended): nothing to reconnect, and
    // no PIN to send.
    if (!nfcCardLost_ || nfcPassword_.isEmpty()) {
        return;
    }
    bool reconnected = false;
    bool wrongPin = false;
    try {
        // Only the session's card in the session's reader: another card is never given the PIN.
        hooks_.reconnect(sessionReader_, nfcPassword_, sessionUid_, nullptr);
        reconnected = true;
    } catch (const SCException& e) {
        wrongPin = e.code() == SCException::PaceStatusError || e.code() == SCException::PinLocked;
    } catch (...) {
    }
    if (reconnected) {
        nfcCardLost_ = false;
        nfcSeconds_ = 0;
        emit cardReconnected();
        logs::debug("NFC card reconnected");
    } else {
        ++nfcSeconds_;
        emit cardDisconnected(nfcTimeout_ - nfcSeconds_);
    }
    // The card refused the stored PIN: no further tries are spent on it.
    if (wrongPin || nfcSeconds_ >= nfcTimeout_) {
        endSession();
    }
}

void NfcSessionWatchdog::endSession() {
    // The card's presence and record go first: what the end of the session sets off on the other
    // thread (queued after them) then finds them gone.
    hooks_.clearPresence(nfcRegNumber_);
    hooks_.forgetCard(nfcRegNumber_);
    emit NFCSessionEnded();
    stopNFCTimeout();
}

void NfcSessionWatchdog::stopNFCTimeout() {
    nfcSeconds_ = 0;
    nfcRegNumber_.clear();
    wipeString(nfcPassword_);
    nfcPassword_ = QString();
    nfcTimeout_ = defaultTimeout;
    sessionReader_.clear();
    sessionUid_.clear();
    logs::debug("NFC card disconnected");
    if (nfcTimer_ != nullptr) {
        nfcTimer_->stop();
    }
    emit cardRemoved();
}

void NfcSessionWatchdog::startNFCTimeout() {
    if (nfcTimer_ != nullptr) {
        nfcTimer_->start(tickMilliseconds);
    }
}

void NfcSessionWatchdog::nfcTimeoutChanged(int seconds) {
    nfcTimeout_ = seconds;
}
