/*
 * Ends a dialog as rejected when its single-shot timer expires. setTimeout prepares the timer,
 * showEvent starts it, and OnTimeout sets the flag before it ends the dialog, so that the caller
 * can tell an expiry from a cancel.
 */
#include "core/dialogs/timeoutdialog.h"

#include <QEvent>
#include <QIcon>
#include <QShowEvent>
#include <QTimer>

#include <climits>

TimeoutDialog::TimeoutDialog(QWidget* parent) : QDialog(parent) {
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo.png")));
    setWindowTitle(tr("Velmora ID"));
}

TimeoutDialog::~TimeoutDialog() = default;

void TimeoutDialog::setTimeout(unsigned seconds) {
    if (seconds == 0) {
        delete timer_;
        timer_ = nullptr;
        return;
    }
    if (timer_ == nullptr) {
        timer_ = new QTimer(this);
        timer_->setObjectName(QStringLiteral("timeoutTimer"));
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, &TimeoutDialog::OnTimeout);
    }
    timer_->stop();
    // A timer interval is an int of milliseconds: a larger time-out waits as long as one can
    // rather than wrapping round to a short one.
    const unsigned long long milliseconds = static_cast<unsigned long long>(seconds) * 1000ULL;
    // 3,000,000 seconds would be 3,000,000,000 ms; the interval becomes 2,147,483,647 ms, almost
    // 25 days.
    timer_->setInterval(milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
    // A hidden dialog leaves the start to showEvent; a visible one gets the whole new interval
    // from now.
    if (isVisible()) {
        timer_->start();
    }
}

void TimeoutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    timedOut_ = false;
    if (timer_ != nullptr) {
        timer_->start();
    }
}

void TimeoutDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

void TimeoutDialog::OnTimeout() {
    timedOut_ = true;
    done(QDialog::Rejected);
}
