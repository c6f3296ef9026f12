#pragma once

#include "core/dialogs/timeoutdialog.h"

#include <QSet>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Collects an old PIN (or PUK), a new PIN with its verification and, when shown, a second new
// PIN with its verification. All five fields are wiped when the dialog goes away; the getters
// hand out copies of their own.
class ChangePinDialog : public TimeoutDialog {
    Q_OBJECT

public:
    explicit ChangePinDialog(QWidget* parent = nullptr);
    ~ChangePinDialog() override;

    QString oldPin() const;
    QString newPin() const;
    QString newPin2() const;

    void setOldPinLabel(const QString& text);
    void setNewPinLabel(const QString& text);
    void setVerifyPinLabel(const QString& text);
    void setNewPin2Label(const QString& text);
    void setVerifyPin2Label(const QString& text);
    void setTitle(const QString& text);
    void setPin2RowsVisible(bool visible);

    bool newPinConfirmed() const;
    bool newPin2Confirmed() const;

protected:
    void retranslateUi() override;

private slots:
    void OnOKButton();
    void OnCancelButton();

private:
    QGroupBox* pinGroup_;
    QLabel* oldPinLabel_;
    QLineEdit* oldPinEdit_;
    QLabel* newPinLabel_;
    QLineEdit* newPinEdit_;
    QLabel* verifyPinLabel_;
    QLineEdit* verifyPinEdit_;
    QLabel* newPin2Label_;
    QLineEdit* newPin2Edit_;
    QLabel* verifyPin2Label_;
    QLineEdit* verifyPin2Edit_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    // The labels and the group whose text the caller set: a language change leaves them as they are.
    QSet<const QWidget*> callerTexts_;
};
