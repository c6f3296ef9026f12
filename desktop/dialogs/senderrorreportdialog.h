#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

// The progress of one sending of an error report: the optional login and signature tests and
// the sending, each with a status image. The error report dialog drives every change.
class SendErrorReportDialog : public QDialog {
    Q_OBJECT

public:
    enum StepState : int { Waiting = 0, Running = 1, Succeeded = 2, Failed = 3 };

    explicit SendErrorReportDialog(bool withTests);
    ~SendErrorReportDialog() override;

    void setLoginTestState(int state);
    void setSignTestState(int state);
    void setSendingState(int state);
    void activateLoginTestRow();
    void activateSignTestRow();
    void activateSendingRow();
    void enableSavePdf(bool enabled);

signals:
    void saveReport();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void setState(QLabel* label, int state);

    QPixmap images[4];
    QLabel* loginTestLabel = nullptr;
    QLabel* loginTestStatus = nullptr;
    QLabel* signTestLabel = nullptr;
    QLabel* signTestStatus = nullptr;
    QLabel* sendingLabel = nullptr;
    QLabel* sendingStatus = nullptr;
    QPushButton* savePdfButton = nullptr;
    QPushButton* okButton = nullptr;
};
