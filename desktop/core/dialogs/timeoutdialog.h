#pragma once

#include <QDialog>

class QEvent;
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
    // A language change applies the dialog's own texts again (retranslateUi).
    void changeEvent(QEvent* event) override;
    // Sets the texts that the dialog itself chose in the current language; the texts its caller
    // gave stay as they are. The title is "Velmora ID" in every language.
    virtual void retranslateUi() {}

private slots:
    void OnTimeout();

private:
    QTimer* timer_ = nullptr;
    bool timedOut_ = false;
};
