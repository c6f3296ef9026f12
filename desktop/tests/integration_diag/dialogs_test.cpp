#include "diagsupport.h"

#include "Card/cardbuffer.h"
#include "core/dialogs/certificateitem.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "dialogs/diagnosticshelper.h"
#include "dialogs/errorreportdialog.h"
#include "dialogs/readersandcardsdialog.h"
#include "dialogs/senderrorreportdialog.h"
#include "server/certificatemanager.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include <functional>

namespace dialogs_test {

std::unique_ptr<CertificateManager> closedSystemManager() {
    CertificateManager::Config config;
    config.useInClosedSystem = true;
    return std::make_unique<CertificateManager>(std::move(config));
}

QStringList treeTexts(const QStandardItemModel* model, const QModelIndex& parent = {},
                      const QString& indent = {}) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        texts.append(indent + index.data().toString());
        texts += treeTexts(model, index, indent + "+");
    }
    return texts;
}

// Calls the function for every entry of the tree, depth first.
void forEachEntry(QTreeView* tree, const std::function<void(const QModelIndex&)>& function,
                  const QModelIndex& parent = {}) {
    for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
        const QModelIndex index = tree->model()->index(row, 0, parent);
        function(index);
        forEachEntry(tree, function, index);
    }
}

void saveScreenshot(QWidget& widget, const char* name) {
    if (!qEnvironmentVariableIsEmpty("DIAG_SCREENSHOT")) {
        widget.grab().save(qEnvironmentVariable("DIAG_SCREENSHOT") + "/" + name);
    }
}

TEST(ReadersAndCards, RowsForEachSimulatedReaderWithTheirCertificateTrees) {
    CardBuffer cardBuffer;
    auto manager = closedSystemManager();
    ReadersAndCardsDialog dialog(&cardBuffer, manager.get());
    ASSERT_EQ(dialog.snapshot().size(), 2);
    QListView* readers = dialog.readers();
    EXPECT_EQ(readers->model()->rowCount(), 2);
    EXPECT_EQ(readers->model()->index(0, 0).data().toString(), QStringLiteral("Velmora Sim Reader 0 00 00"));
    EXPECT_EQ(readers->model()->index(1, 0).data().toString(), QStringLiteral("Velmora Sim Reader 1 01 00"));
    ASSERT_EQ(dialog.pages()->count(), 2);

    // Card 0 is an identity card: two chains, the second with the signature certificate only.
    auto* tree0 = dialog.pages()->widget(0)->findChild<QTreeView*>();
    ASSERT_NE(tree0, nullptr);
    const QStringList identity = treeTexts(static_cast<QStandardItemModel*>(tree0->model()));
    EXPECT_EQ(identity.count(QStringLiteral("+++Signature certificate")), 2)
        << identity.join('\n').toStdString();
    EXPECT_EQ(identity.count(QStringLiteral("+++Authentication and encryption certificate")), 1);
    EXPECT_EQ(identity.count(QStringLiteral("+++Private key")), 3);
    auto* tree1 = dialog.pages()->widget(1)->findChild<QTreeView*>();
    ASSERT_NE(tree1, nullptr);
    const QStringList organisation = treeTexts(static_cast<QStandardItemModel*>(tree1->model()));
    EXPECT_EQ(organisation.count(QStringLiteral("+++Signature certificate")), 1);
    EXPECT_EQ(organisation.first(), QStringLiteral("Certificate chain:"));
    // Certificates and keys are marked with the program's own pictures, not with characters
    // that the fonts may lack.
    for (const QString& text : identity + organisation) {
        EXPECT_FALSE(text.contains(QChar(0x26D3)) || text.contains(QStringLiteral("\U0001F511")))
            << text.toStdString();
    }
    // The card's serial number is the text the card holds.
    QStringList labels;
    for (QLabel* label : dialog.pages()->widget(0)->findChildren<QLabel*>()) {
        labels.append(label->text());
    }
    const QByteArray serial = dialog.snapshot().at(0)->serialNumber();
    ASSERT_FALSE(serial.isEmpty());
    EXPECT_TRUE(labels.contains(QStringLiteral("Serial number: ") + QString::fromLatin1(serial)))
        << labels.join('|').toStdString();
    EXPECT_TRUE(labels.filter(QRegularExpression("^Register number: .+")).size() == 1);

    // At the size it opens with, no reader name and no tree entry is cut.
    dialog.QDialog::show();
    for (int page = 0; page < 2; ++page) {
        readers->setCurrentIndex(readers->model()->index(page, 0));
        auto* tree = dialog.pages()->widget(page)->findChild<QTreeView*>();
        ASSERT_TRUE(tree->isVisible());
        forEachEntry(tree, [tree](const QModelIndex& index) {
            EXPECT_LE(tree->visualRect(index).x() + tree->sizeHintForIndex(index).width(),
                      tree->viewport()->width())
                << index.data().toString().toStdString();
        });
    }
    for (int row = 0; row < readers->model()->rowCount(); ++row) {
        const QModelIndex index = readers->model()->index(row, 0);
        EXPECT_LE(readers->visualRect(index).x() + readers->sizeHintForIndex(index).width(),
                  readers->viewport()->width());
    }
    const QSize iconSize(16, 16);
    const QImage certificateIcon =
        QIcon(QStringLiteral(":/icons/certificate.png")).pixmap(iconSize).toImage();
    const QImage keyIcon = QIcon(QStringLiteral(":/icons/key.png")).pixmap(iconSize).toImage();
    ASSERT_FALSE(certificateIcon.isNull());
    ASSERT_FALSE(keyIcon.isNull());
    auto* model0 = static_cast<QStandardItemModel*>(tree0->model());
    forEachEntry(tree0, [&](const QModelIndex& index) {
        const QString text = index.data().toString();
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (dynamic_cast<CertificateItem*>(model0->itemFromIndex(index)) != nullptr) {
            EXPECT_EQ(icon.pixmap(iconSize).toImage(), certificateIcon) << text.toStdString();
        } else if (text == QLatin1String("Private key")) {
            EXPECT_EQ(icon.pixmap(iconSize).toImage(), keyIcon) << text.toStdString();
        } else {
            EXPECT_TRUE(icon.isNull()) << text.toStdString();
        }
    });

    readers->setCurrentIndex(readers->model()->index(0, 0));
    dialog.resize(700, 450);
    saveScreenshot(dialog, "readersandcards.png");

    // Save as: the file dialog's name is used as it is, a link at that name is not followed.
    QModelIndex authIndex;
    for (const QModelIndex& index :
         model0->match(model0->index(0, 0), Qt::DisplayRole,
                       QStringLiteral("Authentication and encryption certificate"), 1, Qt::MatchRecursive)) {
        authIndex = index;
    }
    ASSERT_TRUE(authIndex.isValid());
    const QString folder = testenv::freshFolder(QStringLiteral("save"));
    const QByteArray der =
        dynamic_cast<CertificateItem*>(model0->itemFromIndex(authIndex))->cardCertificate().toDer();
    const QString target = folder + "/auth";
    const QString victim = folder + "/victim";
    testenv::writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, folder + "/link.der"));
    // The writer behind "Save As...": the name as given, no link followed at that name.
    QString error;
    EXPECT_TRUE(ReadersAndCardsDialog::writeFileNoFollow(target, der, error));
    EXPECT_FALSE(ReadersAndCardsDialog::writeFileNoFollow(folder + "/link.der", der, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(testenv::readFile(target), der);
    EXPECT_EQ(testenv::readFile(victim), QByteArray("keep"));

    // Open: temporary files in a private folder, removed at the close event.
    const QString temporary = ReadersAndCardsDialog::temporaryDirectory();
    ASSERT_FALSE(temporary.isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(temporary).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    dialog.close();
    EXPECT_TRUE(QDir(temporary).entryList({"VelmoraID_*"}, QDir::Files).isEmpty());
}

TEST(ReadersAndCards, SafeFileNames) {
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("Specimen Test"), QStringLiteral("Specimen Test")},
        {QStringLiteral("../../.bashrc"), QStringLiteral("_.._.bashrc")},
        {QStringLiteral("a/b\\c"), QStringLiteral("a_b_c")},
        {QStringLiteral("..."), QStringLiteral("certificate")},
        {QStringLiteral("x\ny"), QStringLiteral("x_y")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ReadersAndCardsDialog::safeFileName(input), expected) << input.toStdString();
    }
}

class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override {
        pki = diag::makePki(QStringLiteral("report-pki"), QStringLiteral("localhost"));
        diag::trustCa(pki);
    }
    void TearDown() override {
        if (receiver.state() != QProcess::NotRunning) {
            receiver.kill();
            receiver.waitForFinished(5000);
        }
    }
    QString startReceiver(const QString& status) {
        const QString folder = testenv::freshFolder(QStringLiteral("receiver"));
        portFile = folder + "/port";
        bodyFile = folder + "/body";
        receiver.start(QStringLiteral("/usr/bin/python3"),
                       {qEnvironmentVariable("VELMORA_TEST_DATA") + "/report_receiver.py", pki.certificate(),
                        pki.key(), portFile, bodyFile, status});
        EXPECT_TRUE(diag::waitFor([this] { return QFile::exists(portFile); }, 30000));
        return QStringLiteral("https://localhost:%1/").arg(QString::fromLatin1(testenv::readFile(portFile)));
    }

    diag::Pki pki;
    QProcess receiver;
    QString portFile;
    QString bodyFile;
    diag::FakeTray tray;
    diag::FakeTests tests;
    CardBuffer cardBuffer;
    std::unique_ptr<CertificateManager> manager = closedSystemManager();
};

TEST_F(ErrorReport, ReceiverGetsWhatTheDialogShowedAsTypedAndWithoutPins) {
    const QString address = startReceiver(QStringLiteral("OK"));
    // Log lines as a card trace writes them: a PIN verification and a certificate read.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    MessageLogger::instance()->log(QStringLiteral("APDU command: 002000010c313233340000000000000000"), 0);
    MessageLogger::instance()->log(QStringLiteral("APDU command: 0020008206313233343536"), 0);
    MessageLogger::instance()->log(QStringLiteral("APDU command: 002c000010313233343536373831323334"), 0);
    MessageLogger::instance()->log(
        QStringLiteral("APDU resp: ") + QString(600, u'a') + QStringLiteral("9000"), 0);

    ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    dialog.setServerAddress(address);
    testenv::DialogAnswerer answers;
    QString shown;
    answers.leave().choose(0);
    dialog.show();
    auto* first = dialog.findChild<QLineEdit*>(QStringLiteral("firstNameEdit"));
    auto* description = dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"));
    auto* email = dialog.findChild<QLineEdit*>(QStringLiteral("emailEdit"));
    auto* send = dialog.findChild<QPushButton*>(QStringLiteral("sendButton"));
    // The name fields come from the chosen card's certificate.
    EXPECT_FALSE(first->text().isEmpty());
    EXPECT_FALSE(send->isEnabled());
    first->setText(QStringLiteral("<b>Anna</b>"));
    email->setText(QStringLiteral("a\"b\"@example.invalid"));
    description->setPlainText(QStringLiteral("Login fails <script>alert(1)</script> & more"));
    EXPECT_TRUE(send->isEnabled());
    dialog.findChild<QCheckBox*>(QStringLiteral("runCardTestsCheckBox"))->setChecked(true);

    answers.leave().then([&shown](QWidget* widget) {
        auto* preview = widget->findChild<QPlainTextEdit*>(QStringLiteral("reportPreview"));
        ASSERT_NE(preview, nullptr);
        shown = preview->toPlainText();
        widget->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(diag::waitFor(
        [this] { return QFile::exists(bodyFile) && !testenv::readFile(bodyFile).isEmpty(); }, 30000));
    SendErrorReportDialog* progress = dialog.latestSendDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(answers.done());
    const QByteArray body = testenv::readFile(bodyFile);
    EXPECT_EQ(QString::fromUtf8(body), shown);
    EXPECT_TRUE(testenv::readFile(bodyFile + ".path").startsWith("/Driver/ReportError\napplication/json"));
    const QJsonObject report = QJsonDocument::fromJson(body).object();
    // The typed fields arrive as typed: JSON carries them safely, whatever they hold.
    EXPECT_EQ(report.value("FirstName").toString(), QStringLiteral("<b>Anna</b>"));
    EXPECT_EQ(report.value("EMailAddress").toString(), QStringLiteral("a\"b\"@example.invalid"));
    EXPECT_EQ(report.value("Description").toString(),
              QStringLiteral("Login fails <script>alert(1)</script> & more"));
    EXPECT_TRUE(report.value("DiagnosticsReport").toString().contains(QStringLiteral("Login test results:")));
    EXPECT_TRUE(report.value("DiagnosticsReport")
                    .toString()
                    .contains(QStringLiteral("Reader: Velmora Sim Reader 0")));
    EXPECT_TRUE(report.value("ErrorLog").toString().contains(QStringLiteral("APDU resp: [300 bytes] 9000")));
    // No test PIN or PUK anywhere, neither as text nor as the hexadecimal of a command.
    for (const char* secret : {"31323334", "313233343536", "3132333435363738"}) {
        EXPECT_FALSE(body.contains(secret)) << secret;
    }
    const QRegularExpression pinText(QStringLiteral("(?<![0-9])(1234|123456|12345678)(?![0-9])"));
    EXPECT_FALSE(pinText.match(QString::fromUtf8(body)).hasMatch())
        << pinText.match(QString::fromUtf8(body)).captured(0).toStdString();
    ASSERT_TRUE(diag::waitFor([&dialog] { return dialog.isHidden(); }, 10000));
    saveScreenshot(*progress, "senderrorreport.png");
}

TEST_F(ErrorReport, RefusalAndPlainHttpKeepTheForm) {
    const QString address = startReceiver(QStringLiteral("ok"));
    ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog.show();
    auto* description = dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"));
    description->setPlainText(QStringLiteral("Nothing works"));
    auto* send = dialog.findChild<QPushButton*>(QStringLiteral("sendButton"));
    saveScreenshot(dialog, "errorreport.png");

    // "ok" is not "OK": a failure, and the form comes back unchanged.
    dialog.setServerAddress(address);
    answers.leave().accept().leave();
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(diag::waitFor([this] { return QFile::exists(bodyFile); }, 30000));
    ASSERT_TRUE(diag::waitFor([&dialog] { return dialog.isVisible(); }, 30000));
    EXPECT_EQ(description->toPlainText(), QStringLiteral("Nothing works"));

    // A plain http address is never used: nothing is sent, no preview, the form stays.
    QFile::remove(bodyFile);
    dialog.setServerAddress(address.mid(0, 4) + address.mid(5));
    answers.leave();
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(answers.done());
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(bodyFile));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ErrorReport, PdfExportAddsTheSuffixAndEscapesTypedText) {
    ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog.show();
    dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"))
        ->setPlainText(QStringLiteral("<i>typed</i> %2 %1"));
    const QString folder = testenv::freshFolder(QStringLiteral("pdf"));
    answers.then([folder](QWidget* widget) {
        auto* fileDialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(fileDialog, nullptr);
        fileDialog->selectFile(folder + "/report");
        QMetaObject::invokeMethod(fileDialog, "accept");
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pdfButton")), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(folder + "/report.pdf"));
    QProcess text;
    text.start(QStringLiteral("/usr/bin/pdftotext"), {folder + "/report.pdf", "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString content = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(content.contains(QStringLiteral("Velmora ID error report"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("<i>typed</i> %2 %1"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("Reader: Velmora Sim Reader 1")));
}

TEST(SendErrorReport, RowsOfBothVariants) {
    SendErrorReportDialog withTests(true);
    SendErrorReportDialog without(false);
    EXPECT_EQ(withTests.findChildren<QLabel*>().size(), 6);
    EXPECT_EQ(without.findChildren<QLabel*>().size(), 2);
    EXPECT_EQ(without.geometry().height(), 100);
    auto* save = without.findChild<QPushButton*>(QStringLiteral("savePdfButton"));
    EXPECT_FALSE(save->isEnabled());
    int saves = 0;
    QObject::connect(&without, &SendErrorReportDialog::saveReport, [&saves] { ++saves; });
    without.enableSavePdf(true);
    save->click();
    save->click();
    EXPECT_EQ(saves, 2);
    without.setSendingState(7); // outside 0 to 3: no change
    withTests.activateLoginTestRow();
    withTests.setLoginTestState(SendErrorReportDialog::Succeeded);
    withTests.activateSignTestRow();
    withTests.setSignTestState(SendErrorReportDialog::Failed);
    withTests.activateSendingRow();
    withTests.setSendingState(SendErrorReportDialog::Running);
    withTests.enableSavePdf(true);
    withTests.QDialog::show();
    saveScreenshot(withTests, "senderrorreport-states.png");
}

} // namespace dialogs_test
