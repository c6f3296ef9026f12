/*
 * Shows a grid with one row per step and leaves all progress to its caller. A step is advanced by
 * two separate calls: one turns its text from gray to black, the other swaps its status picture.
 * Without tests the login and signature labels stay null, and the calls for those rows then do
 * nothing.
 */
#include "dialogs/senderrorreportdialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

SendErrorReportDialog::SendErrorReportDialog(bool withTests) : QDialog(nullptr) {
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The pictures must be loaded before the first addRow call, which copies the waiting one into
    // its label. Each state's value is its index in the array.
    images[Waiting] = QPixmap(QStringLiteral(":/images/test_wait.png"));
    images[Running] = QPixmap(QStringLiteral(":/images/test_run.png"));
    images[Succeeded] = QPixmap(QStringLiteral(":/images/test_ok.png"));
    images[Failed] = QPixmap(QStringLiteral(":/images/test_fail.png"));

    auto* layout = new QGridLayout(this);
    int row = 0;
    // The label pointers are taken by reference so that the members themselves are set, and row
    // advances for the next caller.
    const auto addRow = [this, layout, &row](QLabel*& text, QLabel*& status) {
        text = new QLabel(this);
        text->setStyleSheet(QStringLiteral("color: gray"));
        status = new QLabel(this);
        status->setPixmap(images[Waiting]);
        layout->addWidget(text, row, 1, 1, 2, Qt::AlignRight);
        layout->addWidget(status, row, 3, Qt::AlignHCenter);
        ++row;
    };
    if (withTests) {
        addRow(loginTestLabel, loginTestStatus);
        addRow(signTestLabel, signTestStatus);
    }
    addRow(sendingLabel, sendingStatus);
    savePdfButton = new QPushButton(this);
    savePdfButton->setObjectName(QStringLiteral("savePdfButton"));
    savePdfButton->setEnabled(false);
    okButton = new QPushButton(this);
    okButton->setObjectName(QStringLiteral("okButton"));
    // By now row is 3 with tests and 1 without, which puts the buttons under the last step.
    layout->addWidget(savePdfButton, row, 0, 2, 2, Qt::AlignHCenter);
    layout->addWidget(okButton, row, 3, 2, 2, Qt::AlignHCenter);
    setGeometry(700, 300, 400, withTests ? 200 : 100);

    connect(okButton, &QPushButton::clicked, this, &QDialog::close);
    connect(savePdfButton, &QPushButton::clicked, this, &SendErrorReportDialog::saveReport);
    // Texts are set only here, once every control exists, because sendingLabel and both buttons
    // are used without a null check.
    retranslateUi();
}

SendErrorReportDialog::~SendErrorReportDialog() = default;

void SendErrorReportDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 Send Error Report"));
    if (loginTestLabel != nullptr) {
        loginTestLabel->setText(tr("Performing login test.........."));
    }
    if (signTestLabel != nullptr) {
        signTestLabel->setText(tr("Performing sign test.........."));
    }
    sendingLabel->setText(tr("Sending error report.........."));
    savePdfButton->setText(tr("Save PDF"));
    okButton->setText(QStringLiteral("OK"));
}

void SendErrorReportDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

// Refuses values outside 0 to 3, which would index past the four pictures, and the null label of a
// row that was left out.
void SendErrorReportDialog::setState(QLabel* label, int state) {
    if (label == nullptr || state < Waiting || state > Failed) {
        return;
    }
    label->setPixmap(images[state]);
}

void SendErrorReportDialog::setLoginTestState(int state) {
    setState(loginTestStatus, state);
}

void SendErrorReportDialog::setSignTestState(int state) {
    setState(signTestStatus, state);
}

void SendErrorReportDialog::setSendingState(int state) {
    setState(sendingStatus, state);
}

void SendErrorReportDialog::activateLoginTestRow() {
    if (loginTestLabel != nullptr) {
        loginTestLabel->setStyleSheet(QStringLiteral("color: black"));
    }
}

void SendErrorReportDialog::activateSignTestRow() {
    if (signTestLabel != nullptr) {
        signTestLabel->setStyleSheet(QStringLiteral("color: black"));
    }
}

// Needs no null check, as this row is built with or without tests.
void SendErrorReportDialog::activateSendingRow() {
    sendingLabel->setStyleSheet(QStringLiteral("color: black"));
}

void SendErrorReportDialog::enableSavePdf(bool enabled) {
    savePdfButton->setEnabled(enabled);
}
