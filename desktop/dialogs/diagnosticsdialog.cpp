/*
 * Runs a diagnostics report each time the dialog is shown and lets the user try a login or
 * signature with the card. The work is done by DiagnosticsHelper, which sends back report text and
 * the card's certificate as signals. Report and tests keep the event loop running, so clicks and
 * further show() calls can arrive in the middle of them. Three flags, for certificate seen, report
 * running and test running, decide together whether the test controls are enabled, and
 * updateTestControls must follow each change to them.
 */
#include "dialogs/diagnosticsdialog.h"

#include "core/messagelogger.h"
#include "dialogs/diagnosticshelper.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalMapper>
#include <QTextEdit>
#include <QUrl>

namespace {

// Blocks until the user closes the box, with events still being handled. In runTest the test
// therefore counts as running until then, and the buttons stay disabled behind the box.
void showResultBox(bool success, const QString& successText, const QString& failureText) {
    QMessageBox box(success ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Velmora ID"),
                    success ? successText : failureText, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

DiagnosticsDialog::DiagnosticsDialog(TrayServerAccess* tray, CardBuffer* cardBuffer,
                                     CertificateManager* certificateManager,
                                     CardTestEntries* commandInterface, QWidget* parent)
    : QDialog(parent),
      diagnosticsHelper(new DiagnosticsHelper(tray, cardBuffer, certificateManager, commandInterface)) {
    // The helper is created without a parent; this makes the dialog delete it.
    diagnosticsHelper->setParent(this);
    // Must agree with the SHA256 button checked below. setChecked does not emit clicked, so the
    // starting choice never passes through selectTestHashAlgorithm and is set by hand.
    diagnosticsHelper->testHashAlgorithm = QCryptographicHash::Sha256;
    diagnosticsHelper->testHashAlgorithmName = QStringLiteral("SHA256");
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setGeometry(100, 100, 500, 700);

    auto* layout = new QGridLayout(this);
    titleLabel = new QLabel(this);
    titleLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(titleLabel, 0, 0, 1, 2);

    reportView = new QTextEdit(this);
    reportView->setReadOnly(true);
    reportView->setAcceptRichText(false);
    QPalette palette = reportView->palette();
    // The view takes the window's background in all three states, so the report does not look like
    // an input field.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, this->palette().color(QPalette::Window));
    }
    reportView->setPalette(palette);
    layout->addWidget(reportView, 1, 0, 1, 2);

    hashAlgorithmGroup = new QGroupBox(this);
    hashAlgorithmGroup->setAlignment(Qt::AlignHCenter);
    auto* hashLayout = new QHBoxLayout(hashAlgorithmGroup);
    sha1Button = new QRadioButton(QStringLiteral("SHA1"), hashAlgorithmGroup);
    sha256Button = new QRadioButton(QStringLiteral("SHA256"), hashAlgorithmGroup);
    sha512Button = new QRadioButton(QStringLiteral("SHA512"), hashAlgorithmGroup);
    hashLayout->addWidget(sha1Button, 0, Qt::AlignLeft);
    hashLayout->addWidget(sha256Button, 0, Qt::AlignHCenter);
    hashLayout->addWidget(sha512Button, 0, Qt::AlignRight);
    sha256Button->setChecked(true);
    // The group and both test buttons start disabled; they are released once a card certificate
    // has arrived and the report is over.
    hashAlgorithmGroup->setEnabled(false);
    layout->addWidget(hashAlgorithmGroup, 2, 0, 1, 2);

    testLoginButton = new QPushButton(this);
    testLoginButton->setEnabled(false);
    layout->addWidget(testLoginButton, 3, 0);
    testSignButton = new QPushButton(this);
    testSignButton->setEnabled(false);
    layout->addWidget(testSignButton, 3, 1);
    showLogButton = new QPushButton(this);
    layout->addWidget(showLogButton, 4, 0, 1, 2);
    openTestSiteButton = new QPushButton(this);
    layout->addWidget(openTestSiteButton, 5, 0, 1, 2);

    mapper = new QSignalMapper(this);
    // The button's text doubles as the key that selectTestHashAlgorithm compares, so these three
    // texts must stay untranslated. That is why retranslateUi leaves them out.
    for (QRadioButton* button : {sha1Button, sha256Button, sha512Button}) {
        connect(button, &QRadioButton::clicked, mapper, qOverload<>(&QSignalMapper::map));
        mapper->setMapping(button, button->text());
    }
    connect(mapper, &QSignalMapper::mappedString, this, &DiagnosticsDialog::selectTestHashAlgorithm);
    connect(testLoginButton, &QPushButton::clicked, this, &DiagnosticsDialog::testLogin);
    connect(testSignButton, &QPushButton::clicked, this, &DiagnosticsDialog::testSignature);
    connect(showLogButton, &QPushButton::clicked, this, &DiagnosticsDialog::showLog);
    connect(openTestSiteButton, &QPushButton::clicked, this, &DiagnosticsDialog::openTestSite);
    connect(diagnosticsHelper, &DiagnosticsHelper::sendResults, this, &DiagnosticsDialog::appendResults);
    connect(diagnosticsHelper, &DiagnosticsHelper::sendCardCertificate, this,
            &DiagnosticsDialog::enableHashGroupAndTestBtns);
    retranslateUi();
}

DiagnosticsDialog::~DiagnosticsDialog() = default;

void DiagnosticsDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 Diagnostics"));
    titleLabel->setText(tr("Diagnostics report"));
    hashAlgorithmGroup->setTitle(tr("Hash algorithm for login and signature tests"));
    testLoginButton->setText(tr("Test login"));
    testSignButton->setText(tr("Test sign"));
    showLogButton->setText(tr("Show Velmora ID log"));
    openTestSiteButton->setText(tr("Open Velmora ID test site"));
}

void DiagnosticsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

// Hides QWidget::show, which is not virtual: making the dialog visible through a QWidget pointer
// or setVisible starts no report.
void DiagnosticsDialog::show() {
    if (reportRunning_ || diagnosticsHelper->isRunning()) {
        // Opened again from the tray while the report or a test runs: brought to the front only.
        QDialog::show();
        raise();
        activateWindow();
        return;
    }
    // The report keeps the event loop running; the tests wait until it is done.
    reportRunning_ = true;
    updateTestControls();
    // Clears the flag on every way out, also when the helper throws; otherwise the tests would
    // stay blocked and later calls would only raise the window. It runs after
    // slowOperationFinished has been emitted.
    const auto done = qScopeGuard([this] {
        reportRunning_ = false;
        updateTestControls();
    });
    emit slowOperationStarted();
    // Emptied before the window appears, so the previous report does not flash up.
    reportView->setPlainText(QString());
    QDialog::show();
    reportView->setPlainText(tr("Running diagnostics..."));
    // Lets the window and the waiting text be painted before the report starts. A second show()
    // delivered here finds reportRunning_ set and takes the short branch above.
    QCoreApplication::processEvents();
    // The waiting text must go before results arrive, since appendResults adds to whatever the
    // view holds.
    reportView->setPlainText(QString());
    diagnosticsHelper->certificateChoice();
    diagnosticsHelper->runDiagnostics();
    emit slowOperationFinished();
}

void DiagnosticsDialog::updateTestControls() {
    // A certificate usable for tests may arrive in mid-report: testsAvailable_ becomes true, but
    // reportRunning_ keeps the controls disabled until the guard in show() calls this again.
    const bool enabled = testsAvailable_ && !reportRunning_ && !testRunning_;
    hashAlgorithmGroup->setEnabled(enabled);
    testLoginButton->setEnabled(enabled);
    testSignButton->setEnabled(enabled);
}

// Only the second text is shown; the first is ignored, and an empty second text adds no blank
// lines.
void DiagnosticsDialog::appendResults(QString /*result*/, QString exResult) {
    if (exResult.isEmpty()) {
        return;
    }
    // Plain paragraphs: report lines hold outside text (reader names, card labels).
    QTextCursor cursor(reportView->document());
    cursor.movePosition(QTextCursor::End);
    // An empty view gets one new paragraph, so the first text starts on the second line. Later
    // texts get two, which leaves one blank line between results.
    const bool empty = reportView->document()->isEmpty();
    if (!empty) {
        cursor.insertBlock();
    }
    cursor.insertBlock();
    cursor.insertText(exResult);
}

void DiagnosticsDialog::selectTestHashAlgorithm(QString hashAlgorithm) {
    if (hashAlgorithm == QLatin1String("SHA1")) {
        diagnosticsHelper->testHashAlgorithm = QCryptographicHash::Sha1;
    } else if (hashAlgorithm == QLatin1String("SHA256")) {
        diagnosticsHelper->testHashAlgorithm = QCryptographicHash::Sha256;
    } else if (hashAlgorithm == QLatin1String("SHA512")) {
        diagnosticsHelper->testHashAlgorithm = QCryptographicHash::Sha512;
    } else {
        // An unknown name changes nothing, so the algorithm and the name stored after this chain
        // continue to match.
        return;
    }
    diagnosticsHelper->testHashAlgorithmName = hashAlgorithm;
}

void DiagnosticsDialog::testLogin() {
    runTest(false);
}

void DiagnosticsDialog::testSignature() {
    runTest(true);
}

void DiagnosticsDialog::runTest(bool signature) {
    // A test waits in the card's dialogs with the event loop running: a click on either test
    // button that comes meanwhile (or during the report) starts nothing. Run, the helper would
    // refuse it and its failure box would stand over the running test's PIN dialog.
    if (testRunning_ || reportRunning_ || diagnosticsHelper->isRunning()) {
        return;
    }
    testRunning_ = true;
    updateTestControls();
    // Releases the controls however the test ends, an exception included. The guard fires at the
    // end of the method, after the result box is closed.
    const auto done = qScopeGuard([this] {
        testRunning_ = false;
        updateTestControls();
    });
    emit slowOperationStarted();
    if (signature) {
        const bool ok = diagnosticsHelper->signatureTest();
        showResultBox(ok, tr("Signature test executed successfully."), tr("Signature test failed."));
    } else {
        const bool ok = diagnosticsHelper->loginTest();
        showResultBox(ok, tr("Login test executed successfully."), tr("Login test failed."));
    }
    emit slowOperationFinished();
}

void DiagnosticsDialog::showLog() {
    // Built as a local file URL, so that a drive letter or blanks in the path are not misread as
    // parts of a web address.
    QDesktopServices::openUrl(QUrl::fromLocalFile(MessageLogger::instance()->fileName()));
}

void DiagnosticsDialog::openTestSite() {
    diagnosticsHelper->openTestSite();
}

// Only the arrival of a certificate matters here, not its content. It stays noted for later
// reports and tests.
void DiagnosticsDialog::enableHashGroupAndTestBtns(CardCertificate /*cert*/) {
    testsAvailable_ = true;
    updateTestControls();
}
