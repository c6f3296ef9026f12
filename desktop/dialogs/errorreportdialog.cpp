/*
 * Collects an error report, lets the user complete it, and sends it as JSON or exports it as PDF.
 * Opening the dialog afresh reads the card details and runs the diagnostics, whose signals fill
 * the input fields and the two diagnostics views. Those widgets are the report's storage: both the
 * request body and the PDF are built from their current contents, plus the sanitized log. Sending
 * may first run the card tests, then shows the finished body for confirmation, posts it and hides
 * the dialog. A failure brings the dialog back with its contents kept.
 */
#include "dialogs/errorreportdialog.h"

#include "core/messagelogger.h"
#include "core/settings.h"
#include "dialogs/diagnosticshelper.h"
#include "dialogs/reportsanitizer.h"
#include "dialogs/senderrorreportdialog.h"
#include "server/drivermessage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Gives a read-only view the background of the surrounding window. The change is made on a copy of
// the view's own palette, so its other colours stay, and it covers the three colour groups so that
// the background does not change when the window loses focus.
void setWindowBase(QTextEdit* view, const QPalette& source) {
    QPalette palette = view->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, source.color(QPalette::Window));
    }
    view->setPalette(palette);
}

// Appends an empty paragraph and then the text as plain paragraphs.
void appendParagraphs(QTextEdit* view, const QString& text) {
    // A document that already has text needs one more block to end its last paragraph: "A"
    // followed by "B" gives "A", an empty line and "B", while an empty document gets just the
    // empty line and "B".
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    if (!view->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertBlock();
    cursor.insertText(text);
}

} // namespace

ErrorReportDialog::ErrorReportDialog(TrayServerAccess* tray, CardBuffer* cardBuffer,
                                     CertificateManager* certificateManager,
                                     CardTestEntries* commandInterface, QWidget* parent)
    : QDialog(parent),
      diagnosticsHelper(new DiagnosticsHelper(tray, cardBuffer, certificateManager, commandInterface)),
      serverAddress(Settings::instance()->serverAddress()), networkManager(new QNetworkAccessManager(this)) {
    // The helper is created without a parent, so this is what makes the dialog delete it.
    diagnosticsHelper->setParent(this);
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setGeometry(100, 100, 400, 600);

    auto* layout = new QGridLayout(this);
    noteLabel = new QLabel(this);
    layout->addWidget(noteLabel, 0, 0, 1, 2);
    pdfButton = new QPushButton(this);
    pdfButton->setObjectName(QStringLiteral("pdfButton"));
    layout->addWidget(pdfButton, 0, 2, Qt::AlignRight);
    basicInfoLabel = new QLabel(this);
    layout->addWidget(basicInfoLabel, 1, 0, 1, 3, Qt::AlignHCenter);

    int row = 2;
    // Creates a caption on the next free grid row. The label member is passed by reference and set
    // here, while its text comes later from retranslateUi(). Captions and fields share the row
    // counter, so the order of the calls below is the order on screen.
    const auto caption = [&](QLabel*& label, bool bold) {
        label = new QLabel(this);
        if (bold) {
            label->setStyleSheet(QStringLiteral("font-weight: bold"));
        }
        layout->addWidget(label, row++, 0, 1, 3);
    };
    const auto line = [&](QLineEdit*& edit, const char* name) {
        edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        layout->addWidget(edit, row++, 0, 1, 3);
    };
    caption(firstNameCaption, true);
    line(firstNameEdit, "firstNameEdit");
    caption(lastNameCaption, true);
    line(lastNameEdit, "lastNameEdit");
    caption(registrationNumberCaption, true);
    line(registrationNumberEdit, "registrationNumberEdit");
    caption(emailCaption, false);
    line(emailEdit, "emailEdit");
    caption(descriptionCaption, true);
    descriptionEdit = new QTextEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    descriptionEdit->setAcceptRichText(false);
    layout->addWidget(descriptionEdit, row++, 0, 1, 3);
    caption(diagnosticsCaption, false);
    diagnosticsSummaryView = new QTextEdit(this);
    diagnosticsSummaryView->setObjectName(QStringLiteral("diagnosticsSummaryView"));
    diagnosticsSummaryView->setReadOnly(true);
    diagnosticsSummaryView->setAcceptRichText(false);
    setWindowBase(diagnosticsSummaryView, palette());
    layout->addWidget(diagnosticsSummaryView, row++, 0, 1, 3);
    runCardTestsCheckBox = new QCheckBox(this);
    runCardTestsCheckBox->setObjectName(QStringLiteral("runCardTestsCheckBox"));
    layout->addWidget(runCardTestsCheckBox, row++, 0, 1, 3, Qt::AlignHCenter);
    sendButton = new QPushButton(this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    // Stays disabled until checkObligatoryInputs() finds the required fields filled.
    sendButton->setEnabled(false);
    layout->addWidget(sendButton, row, 2);

    // Part of the report, never shown.
    extendedCaption = new QLabel(this);
    // The hidden pair still has work to do: the view's text goes into the request and the PDF, and
    // the caption is the heading over it in the PDF.
    extendedCaption->hide();
    diagnosticsReportView = new QTextEdit(this);
    diagnosticsReportView->setAcceptRichText(false);
    diagnosticsReportView->hide();

    connect(pdfButton, &QPushButton::clicked, this, &ErrorReportDialog::saveReport);
    connect(sendButton, &QPushButton::clicked, this, &ErrorReportDialog::sendReport);
    connect(diagnosticsHelper, &DiagnosticsHelper::sendResults, this, &ErrorReportDialog::appendResults);
    connect(diagnosticsHelper, &DiagnosticsHelper::sendCardCertificate, this,
            &ErrorReportDialog::showCardInfo);
    // The email address is optional, so its field is not watched here.
    for (QLineEdit* edit : {firstNameEdit, lastNameEdit, registrationNumberEdit}) {
        connect(edit, &QLineEdit::textChanged, this, &ErrorReportDialog::checkObligatoryInputs);
    }
    connect(descriptionEdit, &QTextEdit::textChanged, this, &ErrorReportDialog::checkObligatoryInputs);
    // Comes last because it sets texts on widgets that must already exist.
    retranslateUi();
}

ErrorReportDialog::~ErrorReportDialog() = default;

// Sets the fixed texts only and leaves what the user typed and the diagnostics results alone, so
// it can run again whenever the language changes.
void ErrorReportDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 Error Report"));
    noteLabel->setText(tr("NOTE! The Velmora ID error report is not a support request.\n"
                          "In case of problems, always contact your technical support first!"));
    pdfButton->setText(tr("PDF"));
    basicInfoLabel->setText(tr("Basic information"));
    firstNameCaption->setText(tr("First name*:"));
    lastNameCaption->setText(tr("Last name*:"));
    registrationNumberCaption->setText(tr("Registration number*:"));
    emailCaption->setText(tr("Email:"));
    descriptionCaption->setText(tr("Error description*:"));
    diagnosticsCaption->setText(tr("Diagnostics info:"));
    runCardTestsCheckBox->setText(tr("Run card tests"));
    sendButton->setText(tr("Send error report"));
    extendedCaption->setText(tr("Extended diagnostics info:"));
}

void ErrorReportDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

void ErrorReportDialog::show() {
    show(false);
}

// With keepData the dialog reappears exactly as it was left, which is how sendingFailed() returns
// the user to the report. Otherwise the old contents are dropped, and the card details and
// diagnostics are gathered anew before this call returns.
void ErrorReportDialog::show(bool keepData) {
    if (keepData) {
        QDialog::show();
        return;
    }
    const QString reading = tr("Reading card...");
    firstNameEdit->setText(reading);
    lastNameEdit->setText(reading);
    registrationNumberEdit->setText(reading);
    emailEdit->clear();
    descriptionEdit->clear();
    diagnosticsSummaryView->clear();
    diagnosticsReportView->clear();
    runCardTestsCheckBox->setChecked(false);
    QDialog::show();
    // Lets the window and the "Reading card..." texts appear before the work below occupies this
    // thread.
    QCoreApplication::processEvents();
    // The placeholders must go before the certificate is asked for: if no certificate arrives, the
    // fields are then empty and keep the send button disabled, instead of passing "Reading
    // card..." off as a name.
    firstNameEdit->clear();
    lastNameEdit->clear();
    registrationNumberEdit->clear();
    const QString running = tr("Running diagnostics...");
    diagnosticsSummaryView->setPlainText(running);
    diagnosticsReportView->setPlainText(running);
    // A certificate announced by the helper arrives in showCardInfo(), which fills the three
    // fields just cleared.
    diagnosticsHelper->certificateChoice();
    QCoreApplication::processEvents();
    // appendResults() adds to what is there, so the "Running diagnostics..." text would otherwise
    // become part of the report.
    diagnosticsSummaryView->clear();
    diagnosticsReportView->clear();
    diagnosticsHelper->runDiagnostics();
    // Anything typed during the run left the button disabled because isRunning() was true, so the
    // state is worked out once more after it.
    checkObligatoryInputs();
}

// Results accumulate: the output of card tests run while sending is added below that of the
// diagnostics. An empty part is skipped, so it leaves no blank paragraph behind.
void ErrorReportDialog::appendResults(QString result, QString exResult) {
    if (!result.isEmpty()) {
        appendParagraphs(diagnosticsSummaryView, result);
    }
    if (!exResult.isEmpty()) {
        appendParagraphs(diagnosticsReportView, exResult);
    }
}

// Overwrites whatever the three fields hold. Setting the texts also triggers
// checkObligatoryInputs() through their change signals.
void ErrorReportDialog::showCardInfo(CardCertificate cert) {
    firstNameEdit->setText(cert.givenName());
    lastNameEdit->setText(cert.surname());
    registrationNumberEdit->setText(cert.serialNumber());
}

void ErrorReportDialog::checkObligatoryInputs() {
    // Not while the diagnostics run: the card tests of a sending would start in their midst.
    sendButton->setEnabled(!firstNameEdit->text().isEmpty() && !lastNameEdit->text().isEmpty() &&
                           !registrationNumberEdit->text().isEmpty() &&
                           !descriptionEdit->toPlainText().isEmpty() && !diagnosticsHelper->isRunning());
}

// Reads the widgets and the log at the moment of the call, so card tests have to finish before it
// for their results to be included. The log passes through sanitizeLogForReport() here, as it does
// in the PDF.
QByteArray ErrorReportDialog::reportBody() const {
    // The typed texts travel as typed: JSON's own encoding carries any text safely, and escaping
    // for a page is the business of whoever shows it (the PDF export escapes its copy).
    QJsonObject body{
        {QStringLiteral("FirstName"), firstNameEdit->text()},
        {QStringLiteral("LastName"), lastNameEdit->text()},
        {QStringLiteral("RegNumber"), registrationNumberEdit->text()},
        {QStringLiteral("EMailAddress"), emailEdit->text()},
        {QStringLiteral("Description"), descriptionEdit->toPlainText()},
        {QStringLiteral("DiagnosticsSummary"), diagnosticsSummaryView->toPlainText()},
        {QStringLiteral("DiagnosticsReport"), diagnosticsReportView->toPlainText()},
        {QStringLiteral("ErrorLog"), sanitizeLogForReport(MessageLogger::instance()->readAll())},
    };
    return toJsonBytes(body);
}

QUrl ErrorReportDialog::reportAddress() const {
    // The base address has to end with a slash, since the path is simply appended; without one,
    // "Driver" would run into the last part of the base.
    const QUrl address(serverAddress + QStringLiteral("Driver/ReportError"));
    // QUrl keeps the scheme in lower case, so a setting written with "HTTPS" passes too. The empty
    // address returned otherwise is what sendReport() tests for.
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        return {};
    }
    return address;
}

// Shows the very bytes that sendReport() posts afterwards, so what the user agrees to and what
// leaves the machine cannot differ. The call blocks in its own event loop until the user has
// decided.
bool ErrorReportDialog::confirmSending(const QUrl& address, const QByteArray& body) {
    QDialog preview;
    preview.setObjectName(QStringLiteral("reportPreviewDialog"));
    preview.setWindowTitle(QStringLiteral("Velmora ID"));
    preview.setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    preview.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&preview);
    auto* label = new QLabel(tr("This error report will be sent to %1:").arg(address.toString()), &preview);
    // Plain text keeps anything in the address that looks like markup from being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* text = new QPlainTextEdit(&preview);
    text->setObjectName(QStringLiteral("reportPreview"));
    text->setReadOnly(true);
    text->setPlainText(QString::fromUtf8(body));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&preview);
    QPushButton* send = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, &preview, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &preview, &QDialog::reject);
    layout->addWidget(buttons);
    preview.resize(600, 500);
    // Closing the window by its title bar rejects the dialog just as Cancel does, so sending needs
    // the explicit Send button.
    return preview.exec() == QDialog::Accepted;
}

// The common way out for a sending that did not succeed, whether it stopped before the request or
// was refused by the server. The reason goes to the log, the progress window shows the failed step
// if it is still open, and the report dialog returns with its contents.
void ErrorReportDialog::sendingFailed(const QString& reason) {
    MessageLogger::instance()->log(tr("Failed to send error report: ") + reason, MessageLogger::Error);
    if (sendDialog) {
        sendDialog->setSendingState(SendErrorReportDialog::Failed);
    }
    show(true);
}

// Runs the whole sending in order: optional card tests, address check, building the body,
// confirmation, request. The answer is handled later in sendReportResponse().
void ErrorReportDialog::sendReport() {
    const bool runTests = runCardTestsCheckBox->isChecked();
    sendDialog = new SendErrorReportDialog(runTests);
    // The progress window deletes itself when the user closes it. sendDialog is a QPointer and
    // turns null then, which is why the steps below test it before touching the window.
    sendDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(sendDialog, &SendErrorReportDialog::saveReport, this, &ErrorReportDialog::saveReport);
    sendDialog->show();
    // Gives the progress window a chance to be drawn before the tests start.
    QCoreApplication::processEvents();
    if (runTests) {
        sendDialog->activateLoginTestRow();
        sendDialog->setLoginTestState(SendErrorReportDialog::Running);
        QCoreApplication::processEvents();
        // A failed test does not stop the sending; it is shown in its row, and what the helper
        // emits about it reaches the diagnostics views and so the report.
        const bool login = diagnosticsHelper->loginTest();
        // The test keeps the event loop running, so the user may have closed the progress window
        // in the meantime.
        if (sendDialog) {
            sendDialog->setLoginTestState(login ? SendErrorReportDialog::Succeeded
                                                : SendErrorReportDialog::Failed);
            sendDialog->activateSignTestRow();
            sendDialog->setSignTestState(SendErrorReportDialog::Running);
        }
        QCoreApplication::processEvents();
        const bool sign = diagnosticsHelper->signatureTest();
        if (sendDialog) {
            sendDialog->setSignTestState(sign ? SendErrorReportDialog::Succeeded
                                              : SendErrorReportDialog::Failed);
        }
    }
    if (sendDialog) {
        // From here on the tests are over, so a PDF saved from the progress window includes their
        // results.
        sendDialog->enableSavePdf(true);
        sendDialog->activateSendingRow();
        sendDialog->setSendingState(SendErrorReportDialog::Running);
    }
    QCoreApplication::processEvents();

    const QUrl address = reportAddress();
    // Checked before the body is built and shown, so the user is never asked to confirm a report
    // that has no valid destination.
    if (address.isEmpty()) {
        sendingFailed(QStringLiteral("the report address is not an https address"));
        return;
    }
    // Built once, after the tests, and used for both the preview and the request.
    const QByteArray body = reportBody();
    if (!confirmSending(address, body)) {
        sendingFailed(QStringLiteral("not sent, cancelled by the user"));
        return;
    }
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The report goes only where it was shown to go.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // sendReportResponse() works on currentReply. An earlier request that finishes late would make
    // it read the new reply before its answer is there, so the old one is cut off from this
    // dialog.
    if (currentReply) {
        currentReply->disconnect(this);
    }
    currentReply = networkManager->post(request, body);
    connect(currentReply, &QNetworkReply::finished, this, &ErrorReportDialog::sendReportResponse);
    // Hiding keeps the field contents, which sendingFailed() needs if the server's answer turns
    // out to be an error.
    hide();
}

void ErrorReportDialog::sendReportResponse() {
    // The pointer is null when the reply is already gone, and there is nothing to evaluate then.
    QNetworkReply* reply = currentReply;
    if (reply == nullptr) {
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        sendingFailed(reply->errorString());
    } else {
        // An answer that arrived without a network error can still be a refusal. A missing
        // "Status" reads as an empty text, which is not "OK", so it counts as a failure with
        // whatever "Message" holds as the reason.
        const QJsonObject answer = fromJsonBytes(reply->readAll());
        const QString status = answer.value(QStringLiteral("Status")).toString();
        const QString message = answer.value(QStringLiteral("Message")).toString();
        if (status == QLatin1String("OK")) {
            // "succesfully" is the intended spelling of this text; keep it.
            MessageLogger::instance()->log(tr("Error report was succesfully sent."),
                                           MessageLogger::Information);
            if (sendDialog) {
                sendDialog->setSendingState(SendErrorReportDialog::Succeeded);
            }
        } else {
            sendingFailed(message);
        }
    }
    // This slot runs inside the reply's own finished signal, so the reply must not be deleted on
    // the spot; deleteLater() waits until control is back in the event loop.
    reply->deleteLater();
    currentReply = nullptr;
}

// Builds the PDF's contents from the same widgets and log as reportBody(), but as HTML. Each
// inserted text is therefore escaped, or a "<" in a description or log line would be taken as the
// start of a tag.
void ErrorReportDialog::buildHtmlReport(QTextDocument* document) {
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral(
        "<style> pre {white-space: pre-wrap;} </style><style> .note {color: #fc6868;} </style>");
    html += QStringLiteral("<p class='note'>%1</p><br>")
                .arg(tr("This is an error report from Velmora ID software. Its purpose is to help with "
                        "solving Velmora "
                        "ID related problems. Send this error report to your system administrator.")
                         .toHtmlEscaped());
    html += QStringLiteral("<img src=\":/images/LUMO-logo.png\"><br>");
    html += QStringLiteral("<h1>%1</h1><hr>").arg(tr("Velmora ID error report").toHtmlEscaped());
    // Typed texts are escaped like every other text: they are not markup.
    const QList<QPair<QLabel*, QString>> fields{{firstNameCaption, firstNameEdit->text()},
                                                {lastNameCaption, lastNameEdit->text()},
                                                {registrationNumberCaption, registrationNumberEdit->text()},
                                                {emailCaption, emailEdit->text()}};
    // The headings are the dialog's own captions, so the PDF follows the language in use and keeps
    // the asterisks of the required fields.
    for (const auto& [label, value] : fields) {
        // Passing both values in one arg() call matters: they are inserted in a single pass, so a
        // typed "%2" stays as typed. Two chained calls would replace it.
        html +=
            QStringLiteral("<p><b>%1</b> %2</p>").arg(label->text().toHtmlEscaped(), value.toHtmlEscaped());
    }
    html +=
        QStringLiteral("<p><b>%1</b></p><p>%2</p>")
            .arg(descriptionCaption->text().toHtmlEscaped(), descriptionEdit->toPlainText().toHtmlEscaped());
    html += QStringLiteral("<hr><h2>%1</h2>").arg(tr("Test results").toHtmlEscaped());
    // The diagnostics are line-oriented, so they go into a pre element that keeps their line
    // breaks; the style at the top lets long lines wrap.
    html += QStringLiteral("<p><pre>%1</pre></p>").arg(diagnosticsSummaryView->toPlainText().toHtmlEscaped());
    html += QStringLiteral("<p><b>%1</b></p><pre>%2</pre>")
                .arg(extendedCaption->text().toHtmlEscaped(),
                     diagnosticsReportView->toPlainText().toHtmlEscaped());
    html += QStringLiteral("<hr><h2>%1</h2>").arg(tr("Error log").toHtmlEscaped());
    html += QStringLiteral("<p><pre>%1</pre></p>")
                .arg(sanitizeLogForReport(MessageLogger::instance()->readAll()).toHtmlEscaped());
    html += QStringLiteral("</body></html>");
    document->setHtml(html);
}

// Serves both the PDF button of this dialog and the saveReport signal of the progress window. It
// reads the current contents, so a PDF saved before the card tests lacks their results.
void ErrorReportDialog::saveReport() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QString name = QFileDialog::getSaveFileName(
        nullptr, QStringLiteral("Export PDF"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStringLiteral("*.pdf"));
    // An empty name means that the user cancelled.
    if (name.isEmpty()) {
        return;
    }
    // "report" becomes "report.pdf", while "report.txt" already has a suffix and is kept as
    // chosen.
    if (QFileInfo(name).suffix().isEmpty()) {
        name += QStringLiteral(".pdf");
    }
    printer.setOutputFileName(name);
    QTextDocument document;
    buildHtmlReport(&document);
    document.print(&printer);
    QDesktopServices::openUrl(QUrl::fromLocalFile(name));
}
