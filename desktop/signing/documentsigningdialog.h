#pragma once
// The window in which the user signs a local PDF document with the card: document type, file,
// Sign. The signing itself, with its questions and messages, is DocumentSigner::signPdf. The
// tray object creates one dialog without parent and shows it from its menu; closing only hides it.

#include <QDialog>
#include <QString>

class CardBuffer;
class DocumentSigner;
class QComboBox;
class QEvent;
class QLabel;
class QPushButton;
class ScsCardAccess;

class DocumentSigningDialog : public QDialog {
    Q_OBJECT

public:
    // The card buffer (the application's CardBuffer, or any card access) is not owned.
    explicit DocumentSigningDialog(ScsCardAccess* cardBuffer, QWidget* parent = nullptr);
    ~DocumentSigningDialog() override;

    const QString& selectedFile() const { return selectedFile_; }
    int documentType() const { return documentType_; }
    DocumentSigner* signer() const { return signer_; }

public slots:
    void show();
    void browseDocuments();
    void signDocument();
    void onCancelPressed();
    void getUserSelection(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    void setSelectedFile(const QString& path);
    void retranslateUi();

    ScsCardAccess* cardBuffer_;
    QLabel* typeLabel_;
    QLabel* attachLabel_;
    QLabel* fileLabel_;
    QPushButton* signButton_;
    QPushButton* cancelButton_;
    QPushButton* browseButton_;
    QComboBox* typeBox_;
    DocumentSigner* signer_;
    int documentType_ = 0;
    QString selectedFile_;
    bool signing_ = false;
};
