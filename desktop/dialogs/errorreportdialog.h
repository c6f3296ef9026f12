#pragma once

#include "Card/cardcertificate.h"
#include "dialogs/diagnosticsaccess.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

class CardBuffer;
class CertificateManager;
class DiagnosticsHelper;
class QCheckBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextDocument;
class QTextEdit;
class SendErrorReportDialog;

// The error report: the user's details and description, the diagnostics summary and report,
// optional card test results and the recent log, sent to the partner service and exportable as
// PDF. The user sees exactly what is sent before it goes.
class ErrorReportDialog : public QDialog {
    Q_OBJECT

public:
    ErrorReportDialog(TrayServerAccess* tray, CardBuffer* cardBuffer, CertificateManager* certificateManager,
                      CardTestEntries* commandInterface, QWidget* parent = nullptr);
    ~ErrorReportDialog() override;

    DiagnosticsHelper* helper() const { return diagnosticsHelper; }
    SendErrorReportDialog* latestSendDialog() const { return sendDialog; }
    // The request body as it would be sent now (user-typed texts as typed).
    QByteArray reportBody() const;
    // The address the report goes to: ServerAddress + "Driver/ReportError"; empty when that is
    // not an https address.
    QUrl reportAddress() const;
    // The partner service's base address (ending with "/"); the setting ServerAddress unless
    // set here.
    void setServerAddress(const QString& address) { serverAddress = address; }

public slots:
    void show(bool keepData);
    void show();
    void sendReport();
    void sendReportResponse();
    void saveReport();
    void appendResults(QString result, QString exResult);
    void showCardInfo(CardCertificate cert);
    void checkObligatoryInputs();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildHtmlReport(QTextDocument* document);
    void retranslateUi();
    // Shows the body about to be sent; true when the user chose to send it.
    bool confirmSending(const QUrl& address, const QByteArray& body);
    void sendingFailed(const QString& reason);

    DiagnosticsHelper* diagnosticsHelper;
    QString serverAddress;
    QNetworkAccessManager* networkManager;
    QPointer<QNetworkReply> currentReply;
    QPointer<SendErrorReportDialog> sendDialog;

    QLabel* noteLabel;
    QPushButton* pdfButton;
    QLabel* basicInfoLabel;
    QLabel* firstNameCaption;
    QLineEdit* firstNameEdit;
    QLabel* lastNameCaption;
    QLineEdit* lastNameEdit;
    QLabel* registrationNumberCaption;
    QLineEdit* registrationNumberEdit;
    QLabel* emailCaption;
    QLineEdit* emailEdit;
    QLabel* descriptionCaption;
    QTextEdit* descriptionEdit;
    QLabel* diagnosticsCaption;
    QTextEdit* diagnosticsSummaryView;
    QCheckBox* runCardTestsCheckBox;
    QPushButton* sendButton;
    QLabel* extendedCaption;
    QTextEdit* diagnosticsReportView;
};
