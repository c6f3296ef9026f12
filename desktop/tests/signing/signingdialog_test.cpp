// The document signing dialog on the offscreen platform: choosing the file through the file
// dialog, signing with a software key of the test PKI, closing and reopening, signing an
// already-signed file, the output names, and the Sign and Browse buttons while a signing runs.

#include "signingpeers.h"

#include "core/settings.h"
#include "signing/documentsigner.h"
#include "signing/documentsigningdialog.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace signingdialog_test {

const bool g_widgets = testenv::requireWidgets();

using signtest::Peers;

QPushButton* button(DocumentSigningDialog& dialog, const char* text) {
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == QLatin1String(text)) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

QString fileLabel(DocumentSigningDialog& dialog) {
    // The label below the Browse button: the only one with word wrap.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            return label->text();
        }
    }
    ADD_FAILURE() << "no file label";
    return QString();
}

// Answers the file dialog with a path (empty: cancels it), after noting its name filters.
testenv::DialogAnswerer::Action pickFile(const QString& path, QStringList* filters = nullptr) {
    return [path, filters](QWidget* shown) {
        auto* fileDialog = qobject_cast<QFileDialog*>(shown);
        if (fileDialog == nullptr) {
            ADD_FAILURE() << "not a file dialog: " << shown->metaObject()->className();
            static_cast<QDialog*>(shown)->reject();
            return;
        }
        if (filters != nullptr) {
            *filters = fileDialog->nameFilters();
        }
        if (path.isEmpty()) {
            fileDialog->reject();
            return;
        }
        // Typed as a user would: QFileDialog::selectFile into another folder races with the
        // folder's loading, which may empty the name field again.
        auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name != nullptr) {
            name->setText(path);
        }
        if (name == nullptr || fileDialog->selectedFiles() != QStringList{path}) {
            ADD_FAILURE() << "the file dialog does not take " << path.toStdString();
            fileDialog->reject(); // never left open: the test would hang
            return;
        }
        // QFileDialog::accept is protected; through QDialog it is the same (virtual) call.
        static_cast<QDialog*>(fileDialog)->accept();
    };
}

// Presses the message box's OK.
void pressOk(QWidget* shown) {
    auto* box = qobject_cast<QMessageBox*>(shown);
    if (box == nullptr || box->button(QMessageBox::Ok) == nullptr) {
        ADD_FAILURE() << "not a message box with OK: " << shown->metaObject()->className();
        static_cast<QDialog*>(shown)->reject();
        return;
    }
    box->button(QMessageBox::Ok)->click();
}

QString messagesOf(const testenv::DialogAnswerer& answers) {
    QStringList texts;
    for (const auto& seen : answers.seen()) {
        texts << seen.className + ": " + seen.texts.join(" ");
    }
    return texts.join(" | ");
}

class SigningDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // No time-stamp server: the signing asks nothing beyond the card and its result.
        Settings::instance()->setTimeStampServer(QString());
        folder_ = testenv::freshFolder(QStringLiteral("dialog"));
        input_ = folder_ + "/report.final.pdf";
        ASSERT_TRUE(QFile::copy(signtest::documents() + "/plain.pdf", input_));
        // The dialog is shown before the answerer watches: only the dialogs it opens are answered.
        dialog_.show();
        QCoreApplication::processEvents();
    }

    QStringList files() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Browse, pick the file in the file dialog.
    void choose(const QString& path) {
        testenv::DialogAnswerer answers;
        answers.then(pickFile(path));
        QTest::mouseClick(button(dialog_, "Browse"), Qt::LeftButton);
        EXPECT_TRUE(answers.done());
    }

    // Sign, and OK to the message that ends the signing; its text.
    QString sign() {
        testenv::DialogAnswerer answers;
        answers.then(pressOk);
        QTest::mouseClick(button(dialog_, "Sign"), Qt::LeftButton);
        EXPECT_TRUE(answers.done()) << messagesOf(answers).toStdString();
        return messagesOf(answers);
    }

    signtest::SoftwareCard card_{QStringLiteral("signer-rsa")};
    DocumentSigningDialog dialog_{&card_};
    QString folder_;
    QString input_;
};

TEST_F(SigningDialog, ChooseSignAndSignTheResultAgain) {
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Velmora ID - Sign document"));
    EXPECT_FALSE(button(dialog_, "Sign")->isEnabled()) << "nothing chosen yet";
    EXPECT_TRUE(fileLabel(dialog_).isEmpty());

    QStringList filters;
    {
        testenv::DialogAnswerer answers;
        answers.then(pickFile(input_, &filters));
        QTest::mouseClick(button(dialog_, "Browse"), Qt::LeftButton);
        ASSERT_TRUE(answers.done());
        ASSERT_EQ(answers.seen().size(), 1);
        EXPECT_EQ(answers.seen()[0].title, QStringLiteral("Open File"));
    }
    EXPECT_EQ(filters, QStringList{QStringLiteral("All Files (*.pdf)")});
    EXPECT_EQ(dialog_.selectedFile(), input_);
    EXPECT_EQ(fileLabel(dialog_), "Selected file: " + input_);
    EXPECT_TRUE(button(dialog_, "Sign")->isEnabled());

    const QByteArray original = testenv::readFile(input_);
    const QString first = sign();
    const QString output = folder_ + "/report.final_signed.pdf";
    EXPECT_TRUE(first.contains(output + " signed succesfully!")) << first.toStdString();
    EXPECT_EQ(dialog_.signer()->lastOutput(), output);
    EXPECT_EQ(testenv::readFile(input_), original) << "the input is never changed";
    EXPECT_TRUE(testenv::readFile(output).startsWith(original));
    EXPECT_TRUE(dialog_.isVisible()) << "the dialog stays open after a signing";
    EXPECT_TRUE(button(dialog_, "Sign")->isEnabled());
    EXPECT_TRUE(button(dialog_, "Browse")->isEnabled());

    // The same file once more: the next free name; the signed file itself: its own name.
    sign();
    EXPECT_EQ(dialog_.signer()->lastOutput(), folder_ + "/report.final_signed (1).pdf");
    choose(output);
    const QString again = sign();
    const QString twice = folder_ + "/report.final_signed_signed.pdf";
    EXPECT_TRUE(again.contains(twice + " signed succesfully!")) << again.toStdString();
    EXPECT_EQ(signtest::signatureFields(twice).size(), 2) << "both signatures are in the file";
    const QString report = signtest::pdfsig(twice, Peers::instance().dir + "/root.pem");
    EXPECT_EQ(report.count("Signature is Valid"), 2) << report.toStdString();
    EXPECT_EQ(files(), (QStringList{"report.final.pdf", "report.final_signed (1).pdf",
                                    "report.final_signed.pdf", "report.final_signed_signed.pdf"}));
}

TEST_F(SigningDialog, ChoosingAgainAndCancellingTheFileDialog) {
    choose(input_);
    const QString other = folder_ + "/other.pdf";
    ASSERT_TRUE(QFile::copy(input_, other));
    choose(input_);
    EXPECT_EQ(fileLabel(dialog_), "Selected file: " + input_) << "the same file changes nothing";
    choose(QString());
    EXPECT_EQ(dialog_.selectedFile(), input_) << "a cancelled file dialog keeps the choice";
    choose(other);
    EXPECT_EQ(dialog_.selectedFile(), other);
    EXPECT_EQ(fileLabel(dialog_), "Selected file: " + other);
}

TEST_F(SigningDialog, PdfAIsSignedLikePdf) {
    auto* types = dialog_.findChild<QComboBox*>();
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->count(), 2);
    types->setCurrentIndex(1);
    EXPECT_EQ(types->currentText(), QStringLiteral("PDF-A"));
    EXPECT_EQ(dialog_.documentType(), 1);
    choose(input_);
    sign();
    EXPECT_EQ(dialog_.signer()->lastOutput(), folder_ + "/report.final_signed.pdf");
}

TEST_F(SigningDialog, CancelClosesAndReopeningStartsWithoutAFile) {
    auto* types = dialog_.findChild<QComboBox*>();
    types->setCurrentIndex(1);
    choose(input_);
    QTest::mouseClick(button(dialog_, "Cancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(files(), QStringList{"report.final.pdf"}) << "nothing signed";

    dialog_.show();
    EXPECT_TRUE(dialog_.isVisible());
    EXPECT_TRUE(dialog_.selectedFile().isEmpty());
    EXPECT_TRUE(fileLabel(dialog_).isEmpty());
    EXPECT_FALSE(button(dialog_, "Sign")->isEnabled());
    EXPECT_EQ(dialog_.documentType(), 0);
    EXPECT_EQ(types->currentText(), QStringLiteral("PDF"));
}

TEST_F(SigningDialog, SignAndBrowseAreDisabledWhileASigningRuns) {
    choose(input_);
    bool signEnabled = true;
    bool browseEnabled = true;
    testenv::DialogAnswerer answers;
    // The result's message box is shown inside the signing: a click on Sign there, or a call of
    // the slot, must not start a second signing (whose own message box would be unexpected).
    answers.then([&](QWidget* shown) {
        signEnabled = button(dialog_, "Sign")->isEnabled();
        browseEnabled = button(dialog_, "Browse")->isEnabled();
        QTest::mouseClick(button(dialog_, "Sign"), Qt::LeftButton);
        dialog_.signDocument();
        pressOk(shown);
    });
    QTest::mouseClick(button(dialog_, "Sign"), Qt::LeftButton);
    EXPECT_TRUE(answers.done()) << messagesOf(answers).toStdString();
    EXPECT_EQ(answers.seen().size(), 1) << messagesOf(answers).toStdString();
    EXPECT_FALSE(signEnabled);
    EXPECT_FALSE(browseEnabled);
    EXPECT_TRUE(button(dialog_, "Sign")->isEnabled()) << "enabled again afterwards";
    EXPECT_TRUE(button(dialog_, "Browse")->isEnabled());
    EXPECT_EQ(files(), (QStringList{"report.final.pdf", "report.final_signed.pdf"}));
}

TEST_F(SigningDialog, AFailedSigningLeavesNoFileAndTheDialogUsable) {
    choose(input_);
    card_.failSigning = true;
    const QString message = sign();
    EXPECT_TRUE(message.contains("Error in creating signature")) << message.toStdString();
    EXPECT_EQ(files(), QStringList{"report.final.pdf"});
    EXPECT_TRUE(button(dialog_, "Sign")->isEnabled());
    card_.failSigning = false;
    sign();
    EXPECT_EQ(files(), (QStringList{"report.final.pdf", "report.final_signed.pdf"}));
}

} // namespace signingdialog_test
