#pragma once

#include "core/dialogs/timeoutdialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// A waiting message (for instance "insert the card") with an optional count-down bar. "Read card"
// closes it as accepted, Cancel as rejected.
class TimeoutNotifyDialog : public TimeoutDialog {
    Q_OBJECT

public:
    explicit TimeoutNotifyDialog(QWidget* parent = nullptr);
    ~TimeoutNotifyDialog() override;

    void setText(const QString& text);
    void hideReadCardButton();
    // Shows the bar full and takes one step off it every second. The bar never closes the
    // dialog; the dialog's own time-out does.
    void startCountdown(unsigned seconds);

protected:
    void retranslateUi() override;

private slots:
    void OnOKButton();
    void OnCancelButton();
    void OnProgressBarTimeout();

private:
    QLabel* textLabel_;
    QProgressBar* progressBar_;
    QPushButton* readCardButton_;
    QPushButton* cancelButton_;
    QTimer* countdownTimer_ = nullptr;
    int remaining_ = 0;
};
