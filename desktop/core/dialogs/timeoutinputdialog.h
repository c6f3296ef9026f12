#pragma once

#include "core/dialogs/timeoutdialog.h"

#include <QLineEdit>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;

// Asks for one PIN or password, with an optional error line and an information box above it.
// The field is wiped when the dialog goes away; text() hands out a copy of its own.
class TimeoutInputDialog : public TimeoutDialog {
    Q_OBJECT

public:
    explicit TimeoutInputDialog(QWidget* parent = nullptr);
    ~TimeoutInputDialog() override;

    void setPromptText(const QString& text);
    void setErrorText(const QString& text);
    void setEchoMode(QLineEdit::EchoMode mode);
    void setDigitsOnly(bool digitsOnly);
    void setInfoText(const QString& title, const QString& text);

    // A deep copy of the entered text: it does not share the field's buffer, which is wiped.
    QString text() const;

    // Inserts a line feed after every 80 characters of each line of the text.
    static QString wrapInfoText(const QString& text);

protected:
    void retranslateUi() override;

private slots:
    void OnOKButton();
    void OnCancelButton();

private:
    QLineEdit* input_;
    QLabel* promptLabel_;
    QLabel* errorLabel_;
    QGroupBox* infoGroup_;
    QLabel* infoLabel_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    bool callerPrompt_ = false; // the prompt is the caller's text, not the default one
};
