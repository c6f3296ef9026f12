#pragma once

#include "Card/cardcertificate.h"
#include "dialogs/diagnosticsaccess.h"

#include <QDialog>
#include <QString>

class CardBuffer;
class CertificateManager;
class DiagnosticsHelper;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSignalMapper;
class QTextEdit;

// The full diagnostics report, the login and signature tests with a chosen hash algorithm,
// the log file and the test site.
class DiagnosticsDialog : public QDialog {
    Q_OBJECT

public:
    DiagnosticsDialog(TrayServerAccess* tray, CardBuffer* cardBuffer, CertificateManager* certificateManager,
                      CardTestEntries* commandInterface, QWidget* parent = nullptr);
    ~DiagnosticsDialog() override;

    DiagnosticsHelper* helper() const { return diagnosticsHelper; }

signals:
    void slowOperationStarted();
    void slowOperationFinished();

public slots:
    void show();
    void selectTestHashAlgorithm(QString hashAlgorithm);
    void testSignature();
    void testLogin();
    void showLog();
    void openTestSite();
    void enableHashGroupAndTestBtns(CardCertificate cert);
    void appendResults(QString result, QString exResult);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    // The hash group and the test buttons: enabled once a certificate was chosen, except while
    // the report or a test runs.
    void updateTestControls();
    // The login test (false) or the signature test (true) with its outcome box.
    void runTest(bool signature);

    DiagnosticsHelper* diagnosticsHelper;
    QLabel* titleLabel;
    QTextEdit* reportView;
    QGroupBox* hashAlgorithmGroup;
    QRadioButton* sha1Button;
    QRadioButton* sha256Button;
    QRadioButton* sha512Button;
    QPushButton* testLoginButton;
    QPushButton* testSignButton;
    QPushButton* showLogButton;
    QPushButton* openTestSiteButton;
    QSignalMapper* mapper;
    bool testsAvailable_ = false;
    bool reportRunning_ = false;
    bool testRunning_ = false;
};
