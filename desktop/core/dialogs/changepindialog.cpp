/*
 * Builds and runs the form for changing a PIN: five labelled password fields in a group, two
 * buttons and a logo. Texts come from two places: retranslateUi() supplies translated defaults,
 * and the setters replace them and note the widget in callerTexts_ so that the default does not
 * return. The dialog judges nothing itself. OK closes it with whatever was typed, and the caller
 * then reads the PINs and the confirmation results and may run it again.
 */
#include "core/dialogs/changepindialog.h"

#include "core/dialogs/dialoglogo.h"
#include "core/dialogs/secretfield.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ChangePinDialog::ChangePinDialog(QWidget* parent) : TimeoutDialog(parent) {
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);

    pinGroup_ = new QGroupBox(this);
    pinGroup_->setObjectName(QStringLiteral("pinGroup"));
    auto* groupLayout = new QVBoxLayout(pinGroup_);
    // The pointers are taken by reference, so each call fills in the member variables themselves.
    // Rows appear in the order of the calls.
    const auto addRow = [&](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName) {
        label = new QLabel(pinGroup_);
        label->setObjectName(QLatin1String(labelName));
        edit = new QLineEdit(pinGroup_);
        edit->setObjectName(QLatin1String(editName));
        edit->setEchoMode(QLineEdit::Password);
        groupLayout->addWidget(label);
        groupLayout->addWidget(edit);
    };
    addRow(oldPinLabel_, oldPinEdit_, "oldPinLabel", "oldPinEdit");
    addRow(newPinLabel_, newPinEdit_, "newPinLabel", "newPinEdit");
    addRow(verifyPinLabel_, verifyPinEdit_, "verifyPinLabel", "verifyPinEdit");
    addRow(newPin2Label_, newPin2Edit_, "newPin2Label", "newPin2Edit");
    addRow(verifyPin2Label_, verifyPin2Edit_, "verifyPin2Label", "verifyPin2Edit");

    okButton_ = new QPushButton(this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(pinGroup_, 0, 0, 1, 2);
    layout->addWidget(okButton_, 1, 0);
    layout->addWidget(cancelButton_, 1, 1);
    layout->addWidget(createDialogLogo(tr(":/images/Halsi_logo_fi.png"), this), 2, 0, 1, 2);

    // The second PIN's rows start hidden; a caller that needs them turns them on.
    setPin2RowsVisible(false);

    connect(okButton_, &QPushButton::clicked, this, &ChangePinDialog::OnOKButton);
    connect(cancelButton_, &QPushButton::clicked, this, &ChangePinDialog::OnCancelButton);
    // Must come last, since it writes to every label and button made above. No caller text exists
    // yet, so all the defaults are set.
    retranslateUi();
}

// Can run at any time after construction: it skips the widgets in callerTexts_. The buttons have
// no setter, so their texts are always renewed.
void ChangePinDialog::retranslateUi() {
    const auto own = [this](QLabel* label, const QString& text) {
        if (!callerTexts_.contains(label)) {
            label->setText(text);
        }
    };
    if (!callerTexts_.contains(pinGroup_)) {
        pinGroup_->setTitle(tr("Change PIN1"));
    }
    own(oldPinLabel_, tr("Old PIN:"));
    own(newPinLabel_, tr("New PIN:"));
    own(verifyPinLabel_, tr("Verify new PIN:"));
    own(newPin2Label_, tr("New PIN2:"));
    own(verifyPin2Label_, tr("Verify new PIN2:"));
    okButton_->setText(tr("OK"));
    cancelButton_->setText(tr("Cancel"));
}

// The fields are children that Qt deletes only after this body, so the pointers are still valid
// here. The hidden second PIN fields are wiped too.
ChangePinDialog::~ChangePinDialog() {
    for (QLineEdit* edit : {oldPinEdit_, newPinEdit_, verifyPinEdit_, newPin2Edit_, verifyPin2Edit_}) {
        wipeLineEdit(edit);
    }
}

// The copy outlives the wipe in the destructor, so clearing it is up to the caller. The same holds
// for the other two getters.
QString ChangePinDialog::oldPin() const {
    return detachedText(oldPinEdit_);
}

QString ChangePinDialog::newPin() const {
    return detachedText(newPinEdit_);
}

QString ChangePinDialog::newPin2() const {
    return detachedText(newPin2Edit_);
}

// An empty text counts as the caller's too: the label then stays blank and does not fall back to
// the default. The other setters work alike.
void ChangePinDialog::setOldPinLabel(const QString& text) {
    callerTexts_.insert(oldPinLabel_);
    oldPinLabel_->setText(text);
}

void ChangePinDialog::setNewPinLabel(const QString& text) {
    callerTexts_.insert(newPinLabel_);
    newPinLabel_->setText(text);
}

void ChangePinDialog::setVerifyPinLabel(const QString& text) {
    callerTexts_.insert(verifyPinLabel_);
    verifyPinLabel_->setText(text);
}

void ChangePinDialog::setNewPin2Label(const QString& text) {
    callerTexts_.insert(newPin2Label_);
    newPin2Label_->setText(text);
}

void ChangePinDialog::setVerifyPin2Label(const QString& text) {
    callerTexts_.insert(verifyPin2Label_);
    verifyPin2Label_->setText(text);
}

// Sets the title of the group box only; the window title has to be set separately.
void ChangePinDialog::setTitle(const QString& text) {
    callerTexts_.insert(pinGroup_);
    pinGroup_->setTitle(text);
}

// Changes only what is seen. The fields keep their text, and newPin2() and newPin2Confirmed()
// still read them while they are hidden.
void ChangePinDialog::setPin2RowsVisible(bool visible) {
    for (QWidget* widget :
         {static_cast<QWidget*>(newPin2Label_), static_cast<QWidget*>(newPin2Edit_),
          static_cast<QWidget*>(verifyPin2Label_), static_cast<QWidget*>(verifyPin2Edit_)}) {
        widget->setVisible(visible);
    }
}

// Two empty fields count as confirmed, so an empty PIN must be caught by a check of its own.
bool ChangePinDialog::newPinConfirmed() const {
    // Compared in place: no further copy of either PIN is made.
    return verifyPinEdit_->text() == newPinEdit_->text();
}

bool ChangePinDialog::newPin2Confirmed() const {
    return verifyPin2Edit_->text() == newPin2Edit_->text();
}

// Accepts without comparing the fields; done() ends exec() with this result.
void ChangePinDialog::OnOKButton() {
    done(QDialog::Accepted);
}

void ChangePinDialog::OnCancelButton() {
    done(QDialog::Rejected);
}
