/*
 * Lets the user pick a document type and a file and hands both to the signer with the card access.
 * The type box and the file chooser write `documentType_` and `selectedFile_`, and `signDocument`
 * reads them. The Sign button is enabled only while a file is selected and no signing runs. `show`
 * resets the choice, so each opening starts with the first type and no file.
 */
#include "signing/documentsigningdialog.h"

#include "signing/documentsigner.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DocumentSigningDialog::DocumentSigningDialog(ScsCardAccess* cardBuffer, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint), cardBuffer_(cardBuffer),
      typeLabel_(new QLabel(this)), attachLabel_(new QLabel(this)), fileLabel_(new QLabel(this)),
      signButton_(new QPushButton(this)), cancelButton_(new QPushButton(this)),
      browseButton_(new QPushButton(this)), typeBox_(new QComboBox(this)), signer_(new DocumentSigner()) {
    fileLabel_->setWordWrap(true);
    fileLabel_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // The first item added becomes current while the slot is not yet connected, which matches the
    // initial `documentType_` of 0.
    typeBox_->addItem(QStringLiteral("PDF"));
    typeBox_->addItem(QStringLiteral("PDF-A"));
    signButton_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(typeLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(typeBox_);
    layout->addWidget(attachLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(browseButton_, 0, Qt::AlignHCenter);
    layout->addWidget(fileLabel_, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(signButton_, 0, Qt::AlignLeft);
    buttons->addWidget(cancelButton_, 0, Qt::AlignRight);
    layout->addLayout(buttons);

    connect(browseButton_, &QPushButton::clicked, this, &DocumentSigningDialog::browseDocuments);
    connect(signButton_, &QPushButton::clicked, this, &DocumentSigningDialog::signDocument);
    connect(cancelButton_, &QPushButton::clicked, this, &DocumentSigningDialog::onCancelPressed);
    connect(typeBox_, &QComboBox::currentIndexChanged, this, &DocumentSigningDialog::getUserSelection);
    retranslateUi();
}

DocumentSigningDialog::~DocumentSigningDialog() {
    // The signer was created without a parent, so it is deleted here; the widgets are children of
    // the dialog and go with it.
    delete signer_;
}

// `QWidget::show` is not virtual: a call through a `QWidget` pointer skips this reset.
void DocumentSigningDialog::show() {
    selectedFile_.clear();
    documentType_ = 0;
    // The box shows what the signing will use.
    typeBox_->setCurrentIndex(0);
    signButton_->setEnabled(false);
    fileLabel_->clear();
    QWidget::show();
}

void DocumentSigningDialog::browseDocuments() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open File"), QString(),
        tr("All Files (*%1)").arg(DocumentSigner::documentExtension(documentType_)));
    // Cancelling the chooser returns an empty path, which keeps the earlier selection.
    if (!path.isEmpty()) {
        setSelectedFile(path);
    }
}

void DocumentSigningDialog::setSelectedFile(const QString& path) {
    if (path == selectedFile_) {
        return;
    }
    selectedFile_ = path;
    // `browseDocuments` is a public slot and can run during a signing although its button is
    // disabled, so the flag is tested here too.
    signButton_->setEnabled(!signing_);
    fileLabel_->setText(tr("Selected file: %1").arg(path));
}

void DocumentSigningDialog::signDocument() {
    if (signing_ || selectedFile_.isEmpty()) {
        return;
    }
    // The signing waits in nested event loops: no second signing may start inside it.
    signing_ = true;
    signButton_->setEnabled(false);
    browseButton_->setEnabled(false);
    signer_->signPdf(cardBuffer_, selectedFile_, documentType_);
    signing_ = false;
    browseButton_->setEnabled(true);
    // `show` may have cleared the selection while the signing waited, so the button follows the
    // current path.
    signButton_->setEnabled(!selectedFile_.isEmpty());
}

void DocumentSigningDialog::onCancelPressed() {
    close();
}

// Maps the item text to the number given to the signer: "PDF" to 0, "PDF-A" to 1. The texts are
// deliberately outside `tr`, since a translated item would match neither. Index -1 gives an empty
// text and leaves the type unchanged.
void DocumentSigningDialog::getUserSelection(int index) {
    const QString text = typeBox_->itemText(index);
    if (text == QLatin1String("PDF")) {
        documentType_ = 0;
    } else if (text == QLatin1String("PDF-A")) {
        documentType_ = 1;
    }
}

void DocumentSigningDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

void DocumentSigningDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID - Sign document"));
    typeLabel_->setText(tr("Choose document type"));
    attachLabel_->setText(tr("Attach a document to be signed"));
    browseButton_->setText(tr("Browse"));
    signButton_->setText(tr("Sign"));
    cancelButton_->setText(tr("Cancel"));
}
