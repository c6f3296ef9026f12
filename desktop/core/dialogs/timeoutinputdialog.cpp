/*
 * Asks for one line of text, with an error line and an information box that stay hidden until they
 * are given a text. The setters fill the dialog before it runs, and OK and Cancel only set its
 * result. The caller must read the entry through text() while the dialog still exists, because its
 * destructor wipes the field.
 */
#include "core/dialogs/timeoutinputdialog.h"

#include "core/dialogs/dialoglogo.h"
#include "core/dialogs/secretfield.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// Counted in characters, not pixels; wrapInfoText uses it both as the first break position and as
// the step to the next.
constexpr qsizetype InfoLineWidth = 80;

} // namespace

TimeoutInputDialog::TimeoutInputDialog(QWidget* parent) : TimeoutDialog(parent) {
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("input"));
    promptLabel_ = new QLabel(this);
    promptLabel_->setObjectName(QStringLiteral("promptLabel"));
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("errorLabel"));
    errorLabel_->setStyleSheet(QStringLiteral("QLabel { color : red; font-weight:bold; }"));
    errorLabel_->hide();

    infoGroup_ = new QGroupBox(this);
    infoGroup_->setObjectName(QStringLiteral("infoGroup"));
    infoGroup_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* infoLayout = new QVBoxLayout(infoGroup_);
    infoLabel_ = new QLabel(infoGroup_);
    infoLabel_->setObjectName(QStringLiteral("infoLabel"));
    infoLayout->addWidget(infoLabel_);
    infoGroup_->hide();

    okButton_ = new QPushButton(this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(errorLabel_, 0, 0, 1, 2);
    layout->addWidget(infoGroup_, 1, 0, 1, 2);
    layout->addWidget(promptLabel_, 3, 0, 1, 2);
    layout->addWidget(input_, 4, 0, 1, 2);
    layout->addWidget(okButton_, 5, 0);
    layout->addWidget(cancelButton_, 5, 1);
    // The picture's path goes through tr, so a translation can name another picture. It is looked
    // up once here; retranslateUi does not repeat it.
    layout->addWidget(createDialogLogo(tr(":/images/Halsi_logo_fi.png"), this), 6, 0, 1, 2);

    connect(okButton_, &QPushButton::clicked, this, &TimeoutInputDialog::OnOKButton);
    connect(cancelButton_, &QPushButton::clicked, this, &TimeoutInputDialog::OnCancelButton);
    retranslateUi();
}

void TimeoutInputDialog::retranslateUi() {
    // A prompt set through setPromptText must survive a language change.
    if (!callerPrompt_) {
        promptLabel_->setText(tr("Insert PIN1:"));
    }
    okButton_->setText(tr("OK"));
    cancelButton_->setText(tr("Cancel"));
}

TimeoutInputDialog::~TimeoutInputDialog() {
    // The field still exists here: child widgets are deleted later, in the base class destructor.
    wipeLineEdit(input_);
}

void TimeoutInputDialog::setPromptText(const QString& text) {
    callerPrompt_ = true;
    promptLabel_->setText(text);
}

void TimeoutInputDialog::setErrorText(const QString& text) {
    errorLabel_->setText(text);
    errorLabel_->show();
}

void TimeoutInputDialog::setEchoMode(QLineEdit::EchoMode mode) {
    input_->setEchoMode(mode);
}

void TimeoutInputDialog::setDigitsOnly(bool digitsOnly) {
    // The field does not own its validator; the dialog is the parent. The old one is therefore
    // deleted by hand, or each call would leave another behind until the dialog goes, and only
    // after the field has let go of it. On the first call it is null, which delete accepts.
    const QValidator* previous = input_->validator();
    if (digitsOnly) {
        // The pattern must match the whole text and also matches an empty one, so OK can be
        // pressed with nothing entered.
        input_->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    } else {
        input_->setValidator(nullptr);
    }
    delete previous;
}

void TimeoutInputDialog::setInfoText(const QString& title, const QString& text) {
    infoGroup_->show();
    infoGroup_->setTitle(title);
    infoLabel_->setText(wrapInfoText(text));
}

QString TimeoutInputDialog::text() const {
    return detachedText(input_);
}

QString TimeoutInputDialog::wrapInfoText(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Each insertion lengthens the line, so after the first piece of 80 every piece is 79.
        for (qsizetype position = InfoLineWidth; position < line.size(); position += InfoLineWidth) {
            // A line of 200 characters gets breaks at 80 and 160, giving pieces of 80, 79 and 41.
            // One of exactly 80 stays whole.
            line.insert(position, QLatin1Char('\n'));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void TimeoutInputDialog::OnOKButton() {
    done(QDialog::Accepted);
}

void TimeoutInputDialog::OnCancelButton() {
    done(QDialog::Rejected);
}
