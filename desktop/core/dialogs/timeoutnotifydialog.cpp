/*
 * Shows a message while the program waits for something, with an optional bar that runs down. Two
 * separate timers are at work: the inherited one ends the dialog, while the one here only redraws
 * the bar. Starting the count-down again refills the bar and begins a new first second.
 */
#include "core/dialogs/timeoutnotifydialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <climits>

TimeoutNotifyDialog::TimeoutNotifyDialog(QWidget* parent) : TimeoutDialog(parent) {
    textLabel_ = new QLabel(this);
    textLabel_->setObjectName(QStringLiteral("textLabel"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->hide();
    readCardButton_ = new QPushButton(this);
    readCardButton_->setObjectName(QStringLiteral("readCardButton"));
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(textLabel_, 0, 0, 3, 4);
    layout->addWidget(progressBar_, 4, 0, 1, 4);
    layout->addWidget(readCardButton_, 6, 0);
    layout->addWidget(cancelButton_, 6, 3);

    connect(readCardButton_, &QPushButton::clicked, this, &TimeoutNotifyDialog::OnOKButton);
    connect(cancelButton_, &QPushButton::clicked, this, &TimeoutNotifyDialog::OnCancelButton);
    retranslateUi();
}

TimeoutNotifyDialog::~TimeoutNotifyDialog() = default;

void TimeoutNotifyDialog::retranslateUi() {
    readCardButton_->setText(tr("Read card"));
    cancelButton_->setText(tr("Cancel"));
}

void TimeoutNotifyDialog::setText(const QString& text) {
    textLabel_->setText(text);
}

// Without this button, only a signal connected from outside, as runWaitDialog does for a card
// change, can end the dialog as accepted.
void TimeoutNotifyDialog::hideReadCardButton() {
    readCardButton_->hide();
}

void TimeoutNotifyDialog::startCountdown(unsigned seconds) {
    // The bar counts in int, so larger values are cut to INT_MAX. With 0 seconds the range is 0 to
    // 0, which Qt shows as a busy indicator.
    const int steps = seconds > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
    progressBar_->show();
    progressBar_->setRange(0, steps);
    progressBar_->setValue(steps);
    progressBar_->setTextVisible(false);
    progressBar_->setStyleSheet(QStringLiteral(
        "QProgressBar { height: 10px; } QProgressBar::chunk {background-color: #3add36; width: 1px;}"));

    // One timer, however often the count-down is started: a second one would count twice as fast.
    if (countdownTimer_ == nullptr) {
        countdownTimer_ = new QTimer(this);
        countdownTimer_->setObjectName(QStringLiteral("countdownTimer"));
        connect(countdownTimer_, &QTimer::timeout, this, &TimeoutNotifyDialog::OnProgressBarTimeout);
    }
    remaining_ = steps;
    countdownTimer_->stop();
    countdownTimer_->setInterval(1000);
    // Runs from this call on, whereas the dialog's time-out starts when it is shown; a long gap
    // between the two would let the bar run ahead.
    countdownTimer_->start();
}

void TimeoutNotifyDialog::OnOKButton() {
    done(QDialog::Accepted);
}

void TimeoutNotifyDialog::OnCancelButton() {
    done(QDialog::Rejected);
}

// From 30, the first tick shows 29 and the thirtieth 0. The timer keeps ticking after that, but
// QProgressBar ignores values below its minimum, so the bar stays empty.
void TimeoutNotifyDialog::OnProgressBarTimeout() {
    --remaining_;
    progressBar_->setValue(remaining_);
}
