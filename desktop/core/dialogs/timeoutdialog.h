#pragma once

#include <QDialog>

class QShowEvent;
class QTimer;

// Base of the dialogs that card operations show: it closes itself as rejected when its time-out
// runs out, so that a request waiting on the user never hangs for ever.
class TimeoutDialog : public QDialog {
    Q_OBJECT

public:
    explicit TimeoutDialog(QWidget* parent = nullptr);
    ~TimeoutDialog() override;

    // Seconds until the dialog closes by itself; 0 means never. The interval restarts whenever
    // the dialog is shown.
    void setTimeout(unsigned seconds);

    // True when the last close came from the time-out.
    bool timedOut() const { return timedOut_; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void OnTimeout();

private:
    QTimer* timer_ = nullptr;
    bool timedOut_ = false;
};
