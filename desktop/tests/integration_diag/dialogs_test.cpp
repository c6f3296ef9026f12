/*
 * Drives the readers and cards dialog, the error report dialog and its sending window as a user
 * would, with simulated cards and a local HTTPS receiver. Helpers read the trees, pick context
 * menu entries from inside the menu's own event loop and map the sending window's grid to rows of
 * labels. Modal windows block the call that opens them, so their answers are queued in a
 * DialogAnswerer beforehand. The ErrorReport fixture makes a new PKI for each test, and the
 * receiver, where a test starts one, writes what it got to files that the test compares with the
 * form. Settings, the log file, the URL handler and TMPDIR are shared by the whole process, which
 * is why log checks read from a remembered offset and the handler is removed after use.
 */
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

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include <functional>

namespace dialogs_test {

// Unlike diag::builtInBundleManager this sets no bundle path; the tests here need a manager to
// hand to the dialogs, not its certificates.
std::unique_ptr<CertificateManager> closedSystemManager() {
    CertificateManager::Config config;
    config.useInClosedSystem = true;
    return std::make_unique<CertificateManager>(std::move(config));
}

// Lists the first column depth first, each parent before its children, with one plus sign for each
// level below the top. A top entry stays as "Certificate chain:", and an entry three levels
// further down reads "+++Private key", so a test can check text and depth in one comparison.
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
        // The function must not add or remove rows, because the same plain index is used again
        // right after it to go down to the children.
        function(index);
        forEachEntry(tree, function, index);
    }
}

void saveScreenshot(QWidget& widget, const char* name) {
    // Pictures are written when DIAG_SCREENSHOT names a folder. The result of save is not looked
    // at, so a picture that cannot be written fails no test.
    if (!qEnvironmentVariableIsEmpty("DIAG_SCREENSHOT")) {
        widget.grab().save(qEnvironmentVariable("DIAG_SCREENSHOT") + "/" + name);
    }
}

// Asks for the context menu of a tree entry as a right click does: records the entries of the
// menu that comes (none when no menu comes) and chooses the one with the given text, or closes
// the menu when no entry has it.
QStringList contextMenu(QTreeView* tree, const QModelIndex& index, const QString& choice = QString()) {
    QStringList entries;
    // The timer fires while an event loop runs, and here that is the loop that keeps the menu open
    // inside the emit below. Looking for the menu after the emit would come too late.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        // Stopped at the first menu seen, so that the entries are not recorded a second time if
        // the chosen action opens a window with an event loop of its own.
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            entries.append(action->text());
            if (action->text() == choice) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            // Return triggers the active action, as with the keyboard, so the dialog gets its
            // choice through the menu itself.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    poll.start();
    // Scrolling first opens collapsed parents and brings the entry into the viewport. The signal
    // carries just a position, and an entry out of sight would give one that does not lead back to
    // it.
    tree->scrollTo(index);
    emit tree->customContextMenuRequested(tree->visualRect(index).center());
    // Needed for the entries that have no menu: the emit returns without the timer having found
    // one, and the list stays empty.
    poll.stop();
    return entries;
}

// Finds the entry with exactly this text at any depth, leading spaces included. The limit of -1
// collects all hits, and match picks among them in the order of the search; with fewer hits the
// result is an invalid index, so callers check isValid or the DER before they rely on it.
QModelIndex entry(QTreeView* tree, const QString& text, int match = 0) {
    auto* model = static_cast<QStandardItemModel*>(tree->model());
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, text, -1, Qt::MatchRecursive | Qt::MatchExactly);
    return found.value(match);
}

// An empty result has two meanings: the entry is no certificate entry, or it is one whose
// certificate has no data. A caller that must tell them apart casts the item to CertificateItem
// first, as the menu test does.
QByteArray derOf(QTreeView* tree, const QModelIndex& index) {
    auto* model = static_cast<QStandardItemModel*>(tree->model());
    auto* item = dynamic_cast<CertificateItem*>(model->itemFromIndex(index));
    return item != nullptr ? item->cardCertificate().toDer() : QByteArray();
}

// The temporary folder of this test program's own (QDir::tempPath follows TMPDIR): the dialog's
// close event removes every temporary certificate file in it, which in the shared /tmp would
// include those of other programs running meanwhile.
class PrivateTemporaryFolder {
public:
    // The old value is saved in the initializer, before the body replaces it. An object of this
    // class has to be declared ahead of the dialog, so that the dialog is destroyed while the
    // private folder is still in force.
    PrivateTemporaryFolder() : previous_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(testenv::freshFolder(QStringLiteral("tmp"))));
    }
    ~PrivateTemporaryFolder() { qputenv("TMPDIR", previous_); }
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

private:
    QByteArray previous_;
};

// Catches the local files that the dialog hands to the desktop.
class OpenedFiles : public QObject {
    Q_OBJECT

public:
    // The handler is registered for the whole process and its slot is called by name, so the class
    // needs Q_OBJECT and the slot must keep the name "open". While such an object lives, file URLs
    // opened through QDesktopServices come here and start no desktop program.
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;
    QList<QByteArray> contents; // as the files held when they were handed over

public slots:
    void open(const QUrl& url) {
        paths.append(url.toLocalFile());
        // Read at once, because the dialog deletes its temporary files when it closes.
        contents.append(testenv::readFile(url.toLocalFile()));
    }
};

// Walks one dialog through its whole life: rows and trees as built, layout and icons once shown,
// the file writer, then opening a certificate and closing. The order matters towards the end,
// since the close event removes the temporary files that the steps before it look at.
TEST(ReadersAndCards, RowsForEachSimulatedReaderWithTheirCertificateTrees) {
    const PrivateTemporaryFolder temporaryFolder;
    CardBuffer cardBuffer;
    auto manager = closedSystemManager();
    ReadersAndCardsDialog dialog(&cardBuffer, manager.get());
    // Fatal, as the lines below index two readers and two pages.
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
    // The signature certificate stands in both chains and the authentication certificate in one,
    // which makes 2 + 1 = 3 certificate entries on this level, and one private key for each of
    // them.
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
        // The second character lies beyond U+FFFF and takes two UTF-16 units, so it is searched as
        // a string and not as a single QChar.
        EXPECT_FALSE(text.contains(QChar(0x26D3)) || text.contains(QStringLiteral("\U0001F511")))
            << text.toStdString();
    }
    // The card's serial number is the text the card holds.
    QStringList labels;
    for (QLabel* label : dialog.pages()->widget(0)->findChildren<QLabel*>()) {
        labels.append(label->text());
    }
    const QByteArray serial = dialog.snapshot().at(0)->serialNumber();
    // An empty serial number would let a label with the bare prefix pass the check below.
    ASSERT_FALSE(serial.isEmpty());
    EXPECT_TRUE(labels.contains(QStringLiteral("Serial number: ") + QString::fromLatin1(serial)))
        << labels.join('|').toStdString();
    // Requires text after the prefix and exactly one such label on the page, so neither an empty
    // number nor a second one passes.
    EXPECT_TRUE(labels.filter(QRegularExpression("^Register number: .+")).size() == 1);

    // At the size it opens with, no reader name and no tree entry is cut.
    dialog.QDialog::show();
    for (int page = 0; page < 2; ++page) {
        // Choosing a reader has to bring up its page; the visibility check below fails if the page
        // did not follow, as a stacked widget shows its current page only.
        readers->setCurrentIndex(readers->model()->index(page, 0));
        auto* tree = dialog.pages()->widget(page)->findChild<QTreeView*>();
        ASSERT_TRUE(tree->isVisible());
        forEachEntry(tree, [tree](const QModelIndex& index) {
            // The left edge includes the indentation of the level. An entry that starts at 60 and
            // wants 200 pixels needs a viewport of at least 260, or its text would be cut.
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
    // QIcon has no comparison, so icons are compared as images, and both sides must be drawn at
    // the same size.
    const QSize iconSize(16, 16);
    const QImage certificateIcon =
        QIcon(QStringLiteral(":/icons/certificate.png")).pixmap(iconSize).toImage();
    const QImage keyIcon = QIcon(QStringLiteral(":/icons/key.png")).pixmap(iconSize).toImage();
    // Two null images compare equal, so without these checks missing pictures could pass as
    // matching ones.
    ASSERT_FALSE(certificateIcon.isNull());
    ASSERT_FALSE(keyIcon.isNull());
    auto* model0 = static_cast<QStandardItemModel*>(tree0->model());
    forEachEntry(tree0, [&](const QModelIndex& index) {
        const QString text = index.data().toString();
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // Sorts entries by item type first and by text second: certificate entries carry one
        // picture, private keys the other, and headers and subjects must have none.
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
    // The limit of one hit makes the loop run at most once. Without a hit authIndex stays invalid
    // and the assertion below ends the test.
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
    // The link made next points at this file, so a write that followed the link would replace
    // "keep". Its content is checked again after the refused write.
    testenv::writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, folder + "/link.der"));
    // The writer behind "Save As...": the name as given, no link followed at that name.
    QString error;
    // The target has no extension and must be found under just that name, with the DER unchanged.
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
    // The mask drops the file type bits that st_mode also holds. What remains must be 0700: full
    // rights for the owner and none for the group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Must exist before the menu entry is chosen, or the certificate file would go to a real
    // desktop program.
    OpenedFiles opened;
    contextMenu(tree0, authIndex, QStringLiteral("&Open"));
    ASSERT_EQ(opened.paths.size(), 1);
    EXPECT_EQ(QFileInfo(opened.paths[0]).absolutePath(), temporary);
    // The same name pattern is counted before and after the close: one file here shows that the
    // empty list afterwards comes from the removal and not from a pattern that matches nothing.
    EXPECT_EQ(QDir(temporary).entryList({"VelmoraID_*"}, QDir::Files).size(), 1);
    dialog.close();
    EXPECT_TRUE(QDir(temporary).entryList({"VelmoraID_*"}, QDir::Files).isEmpty());
}

// The certificate entries' menu: "Open" hands a fresh temporary DER file of the entry clicked on
// to the desktop, "Save As..." writes the entry's DER under the name chosen; other entries have
// no menu. Each tree acts on its own card.
TEST(ReadersAndCards, CertificateMenuOpensAndSavesTheEntryClickedOn) {
    const PrivateTemporaryFolder temporaryFolder;
    // The checks further down look for log lines. The setting belongs to a shared instance and is
    // not set back at the end of the test.
    Settings::instance()->setAllowLogging(true);
    CardBuffer cardBuffer;
    auto manager = closedSystemManager();
    ReadersAndCardsDialog dialog(&cardBuffer, manager.get());
    // Names the show of the base class, so a show that the dialog's own class declares would not
    // run here. The entries must be on screen for the menu positions to be right.
    dialog.QDialog::show();
    ASSERT_EQ(dialog.pages()->count(), 2);
    auto* tree0 = dialog.pages()->widget(0)->findChild<QTreeView*>();
    auto* tree1 = dialog.pages()->widget(1)->findChild<QTreeView*>();
    ASSERT_NE(tree0, nullptr);
    ASSERT_NE(tree1, nullptr);
    const QStringList menu{QStringLiteral("&Open"), QStringLiteral("&Save As...")};

    // Only the entries that carry a certificate have a menu: not the headers, the subject
    // entries or the private keys, and not a certificate entry whose certificate the snapshot
    // lacks (the card buffer's snapshot holds the signature certificates only once a card
    // operation has read them).
    const QModelIndex chains = entry(tree0, QStringLiteral("Certificate chain:"));
    for (const QModelIndex& index :
         {chains, chains.model()->index(0, 0, chains), entry(tree0, QStringLiteral("  User's certificates:")),
          entry(tree0, QStringLiteral("Private key"))}) {
        // An invalid index would bring up no menu either and so pass the next check for the wrong
        // reason.
        ASSERT_TRUE(index.isValid());
        EXPECT_TRUE(contextMenu(tree0, index).isEmpty()) << index.data().toString().toStdString();
    }
    int certificates = 0;
    for (QTreeView* tree : {tree0, tree1}) {
        auto* model = static_cast<QStandardItemModel*>(tree->model());
        forEachEntry(tree, [&](const QModelIndex& index) {
            if (dynamic_cast<CertificateItem*>(model->itemFromIndex(index)) == nullptr) {
                return;
            }
            // Whether a menu is due follows from the data and not from the entry's type: a
            // certificate entry with no DER must behave like a header. Those with data are
            // counted, so that the loop cannot pass by finding nothing to check.
            const bool read = !derOf(tree, index).isEmpty();
            certificates += read ? 1 : 0;
            EXPECT_EQ(contextMenu(tree, index), read ? menu : QStringList())
                << index.data().toString().toStdString();
        });
    }
    EXPECT_GE(certificates, 6); // both cards' authentication and CA certificates
    const QModelIndex auth0 = entry(tree0, QStringLiteral("Authentication and encryption certificate"));
    const QModelIndex auth1 = entry(tree1, QStringLiteral("Authentication and encryption certificate"));
    ASSERT_FALSE(derOf(tree0, auth0).isEmpty());
    ASSERT_FALSE(derOf(tree1, auth1).isEmpty());
    // The two cards must hold different certificates, or a menu that acted on the wrong tree would
    // go unnoticed.
    ASSERT_NE(derOf(tree0, auth0), derOf(tree1, auth1));

    // Open, twice on one tree and once on the other: three files, each with its entry's DER, all
    // removed at the close event.
    QStringList openedPaths;
    {
        // Lives in a block of its own, so its handler is gone before the next block registers
        // another for the same scheme.
        OpenedFiles opened;
        contextMenu(tree0, auth0, QStringLiteral("&Open"));
        contextMenu(tree0, auth0, QStringLiteral("&Open"));
        contextMenu(tree1, auth1, QStringLiteral("&Open"));
        ASSERT_EQ(opened.paths.size(), 3);
        // Opening the same entry twice must not reuse the name, as a program may still have the
        // first file open.
        EXPECT_NE(opened.paths[0], opened.paths[1]);
        EXPECT_EQ(opened.contents,
                  (QList<QByteArray>{derOf(tree0, auth0), derOf(tree0, auth0), derOf(tree1, auth1)}));
        for (const QString& path : opened.paths) {
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("VelmoraID_")))
                << path.toStdString();
            EXPECT_TRUE(path.endsWith(QStringLiteral(".der"))) << path.toStdString();
        }
        // Kept for the end of the test, where the files must be gone once the dialog has closed.
        openedPaths = opened.paths;
    }

    // The desktop refuses the file (a handler it cannot call): the error box and log line.
    {
        QObject refusing;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &refusing, "noSuchSlot");
        // The log file grows across tests. Remembering its size here lets the check below read
        // just what this attempt added.
        const qint64 logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
        const QString subject = dynamic_cast<CertificateItem*>(
                                    static_cast<QStandardItemModel*>(tree0->model())->itemFromIndex(auth0))
                                    ->cardCertificate()
                                    .subjectName;
        testenv::DialogAnswerer answers;
        QStringList boxes;
        // Queued before the menu is used, because the error box blocks: contextMenu returns once
        // the box has been answered.
        answers.then([&boxes](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            boxes << box->windowTitle() << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        contextMenu(tree0, auth0, QStringLiteral("&Open"));
        // Removed before the refusing object goes out of scope, and before anything else opens a
        // file URL.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(boxes, (QStringList{QStringLiteral("Velmora ID - Error"),
                                      QStringLiteral("Failed to open certificate: '%1").arg(subject)}));
        const QString log =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
        EXPECT_TRUE(log.contains(
            QStringLiteral("|    Error    | Failed to open certificate: %1: Cannot open file!").arg(subject)))
            << log.toStdString();
    }

    // Save As: the proposed name, the name chosen as it is, a failure and a cancel.
    auto* model1 = static_cast<QStandardItemModel*>(tree1->model());
    const QString subject =
        dynamic_cast<CertificateItem*>(model1->itemFromIndex(auth1))->cardCertificate().subjectName;
    const QString folder = testenv::freshFolder(QStringLiteral("saved"));
    // The same arrangement as for the writer's own check, now reached through the menu and the
    // file dialog.
    testenv::writeFile(folder + "/victim", "keep");
    ASSERT_TRUE(QFile::link(folder + "/victim", folder + "/link.der"));
    struct Case {
        const char* name;
        QString chosen; // empty: the file dialog is cancelled
        bool written;
    };
    // Two cases write nothing, for different reasons: the link is refused with an error box and a
    // log line, while the cancelled one must stay silent. An empty chosen name tells them apart
    // below.
    const Case cases[] = {
        {"a name without extension", folder + "/authentication", true},
        {"a link at the name", folder + "/link.der", false},
        {"cancelled", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
        testenv::DialogAnswerer answers;
        QString proposed;
        QString caption;
        QStringList filters;
        // Notes the name, caption and filters before it acts, so they are also known, and checked,
        // for the cancelled case.
        answers.then([&](QWidget* widget) {
            auto* fileDialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(fileDialog, nullptr);
            proposed = fileDialog->selectedFiles().value(0);
            caption = fileDialog->windowTitle();
            filters = fileDialog->nameFilters();
            if (c.chosen.isEmpty()) {
                QMetaObject::invokeMethod(fileDialog, "reject");
                return;
            }
            // Typed into the name field, as a user does (selecting an existing file depends on
            // the dialog's folder listing, which it reads in the background).
            fileDialog->setOption(QFileDialog::DontConfirmOverwrite);
            auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(c.chosen);
            // QFileDialog declares accept as protected, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
        QStringList boxes;
        // An error box is expected in the link case alone. Queuing this answer in the other cases
        // would leave it unused and make done() fail.
        if (!c.written && !c.chosen.isEmpty()) {
            answers.then([&boxes](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                ASSERT_NE(box, nullptr);
                boxes << box->windowTitle() << box->text();
                box->button(QMessageBox::Ok)->click();
            });
        }
        contextMenu(tree1, auth1, QStringLiteral("&Save As..."));
        EXPECT_TRUE(answers.done());
        // The proposal is the home folder, the subject turned into a file name, and the extension.
        // It must be the same whatever the user then does with the dialog.
        EXPECT_EQ(proposed, QDir::homePath() + "/" + ReadersAndCardsDialog::safeFileName(subject) + ".der");
        EXPECT_EQ(caption, QStringLiteral("Save File"));
        EXPECT_EQ(filters, (QStringList{QStringLiteral("X.509 (*.der)"), QStringLiteral("All Files (*)")}));
        const QString log =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
        if (c.written) {
            EXPECT_EQ(testenv::readFile(c.chosen), derOf(tree1, auth1));
            // The proposed name ends in .der but the chosen one does not: the extension must not
            // be added behind the user's back.
            EXPECT_FALSE(QFileInfo::exists(c.chosen + ".der"));
            EXPECT_TRUE(log.contains(
                QStringLiteral("| Information | Successfully wrote certificate '%1' into file '%2'")
                    .arg(subject, c.chosen)))
                << log.toStdString();
        } else if (!c.chosen.isEmpty()) {
            // Refusing the link means that the file it points at keeps its content, and the user
            // and the log both learn the name that was refused.
            EXPECT_EQ(testenv::readFile(folder + "/victim"), QByteArray("keep"));
            EXPECT_EQ(boxes, (QStringList{QStringLiteral("Velmora ID - Error"),
                                          QStringLiteral("Failed to write certificate: '%1' into file: '%2'")
                                              .arg(subject, c.chosen)}));
            EXPECT_TRUE(log.contains(
                QStringLiteral("|    Error    | Failed to write certificate '%1' into file '%2': ")
                    .arg(subject, c.chosen)))
                << log.toStdString();
        } else {
            // The success line and the failure line both contain this piece of text, so its
            // absence rules out either of them after a cancel.
            EXPECT_FALSE(log.contains(QStringLiteral("certificate '"))) << log.toStdString();
        }
    }
    dialog.close();
    for (const QString& path : openedPaths) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
}

// The expected names show the rules together: path separators and the line break become
// underscores, leading dots go, and a name with nothing left becomes "certificate". For
// "../../.bashrc" the separators give ".._.._.bashrc", and without the leading dots "_.._.bashrc"
// remains.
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

// Borrows two labels that belong to the dialog, so a Step must not be used after its dialog is
// destroyed.
struct Step {
    QLabel* text = nullptr;
    QLabel* status = nullptr;
};

// Turns the dialog's grid into a list of steps from top to bottom, which makes the position in the
// list the step's number. On a layout that is no grid it records a failure and returns an empty
// list, so callers check the size before they index it.
QList<Step> steps(SendErrorReportDialog& dialog) {
    QList<Step> list;
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) {
        ADD_FAILURE() << "no grid layout";
        return list;
    }
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* text = grid->itemAtPosition(row, 1);
        QLayoutItem* status = grid->itemAtPosition(row, 3);
        // An empty cell gives no item, and a cell may hold a layout or another kind of widget;
        // each of these ends as a null pointer here. Rows lacking a label in either column, such
        // as one with buttons, are skipped.
        auto* textLabel = text != nullptr ? qobject_cast<QLabel*>(text->widget()) : nullptr;
        auto* statusLabel = status != nullptr ? qobject_cast<QLabel*>(status->widget()) : nullptr;
        if (textLabel != nullptr && statusLabel != nullptr) {
            list.append(Step{textLabel, statusLabel});
        }
    }
    return list;
}

// Holds what an ErrorReportDialog is built on. The tests create the dialog as a local variable and
// hand it pointers to these members, which therefore outlive it.
class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate is made for "localhost" because startReceiver returns an address with
        // that host, and the TLS client compares the two. The CA must be added before a dialog
        // sends anything, or the receiver's certificate would be rejected.
        pki = diag::makePki(QStringLiteral("report-pki"), QStringLiteral("localhost"));
        diag::trustCa(pki);
    }
    void TearDown() override {
        // Tests that never start the receiver come here too. A running one is killed and waited
        // for, so that no process is left behind when the QProcess member is destroyed.
        if (receiver.state() != QProcess::NotRunning) {
            receiver.kill();
            receiver.waitForFinished(5000);
        }
    }
    // Starts the receiver with the answer it is to give and returns its address. There is one
    // process and one pair of files for each fixture, so a test calls this once at most.
    QString startReceiver(const QString& status) {
        const QString folder = testenv::freshFolder(QStringLiteral("receiver"));
        portFile = folder + "/port";
        bodyFile = folder + "/body";
        receiver.start(QStringLiteral("/usr/bin/python3"),
                       {qEnvironmentVariable("VELMORA_TEST_DATA") + "/report_receiver.py", pki.certificate(),
                        pki.key(), portFile, bodyFile, status});
        // The port file is the signal that the receiver is up, and it also tells the port. The
        // wait works because the folder is new for this start: a file left from an earlier run
        // would end it too soon.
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

// Follows one report from the form through the preview to the receiver. The log is filled first,
// since the report takes it in, and the text copied from the preview is the measure for the bytes
// that arrive.
TEST_F(ErrorReport, ReceiverGetsWhatTheDialogShowedAsTypedAndWithoutPins) {
    const QString address = startReceiver(QStringLiteral("OK"));
    // Log lines as a card trace writes them: a PIN verification and a certificate read.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    MessageLogger::instance()->log(QStringLiteral("APDU command: 002000010c313233340000000000000000"), 0);
    // The same digits are later searched for in the body, both as plain text and as the
    // hexadecimal seen here: the text 1234 is 31323334 in ASCII.
    MessageLogger::instance()->log(QStringLiteral("APDU command: 0020008206313233343536"), 0);
    MessageLogger::instance()->log(QStringLiteral("APDU command: 002c000010313233343536373831323334"), 0);
    MessageLogger::instance()->log(
        QStringLiteral("APDU resp: ") + QString(600, u'a') + QStringLiteral("9000"), 0);

    ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    // Points the helper at a loopback address instead of a public resolver, and does so before the
    // form is shown.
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
    // The description is still empty here. Other tests in this fixture fill in that field alone
    // before they click Send.
    EXPECT_FALSE(send->isEnabled());
    // Markup, quotes and an ampersand are typed on purpose: text escaped for HTML on its way would
    // no longer equal what is compared below.
    first->setText(QStringLiteral("<b>Anna</b>"));
    email->setText(QStringLiteral("a\"b\"@example.invalid"));
    description->setPlainText(QStringLiteral("Login fails <script>alert(1)</script> & more"));
    EXPECT_TRUE(send->isEnabled());
    dialog.findChild<QCheckBox*>(QStringLiteral("runCardTestsCheckBox"))->setChecked(true);

    // Copies the preview's text before OK closes it. The copy is what the user agreed to send.
    answers.leave().then([&shown](QWidget* widget) {
        auto* preview = widget->findChild<QPlainTextEdit*>(QStringLiteral("reportPreview"));
        ASSERT_NE(preview, nullptr);
        shown = preview->toPlainText();
        widget->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    QTest::mouseClick(send, Qt::LeftButton);
    // The file may exist before its content has been written, so both are awaited. waitFor runs
    // the event loop, which the sending in this same process needs to make progress.
    ASSERT_TRUE(diag::waitFor(
        [this] { return QFile::exists(bodyFile) && !testenv::readFile(bodyFile).isEmpty(); }, 30000));
    SendErrorReportDialog* progress = dialog.latestSendDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(answers.done());
    const QByteArray body = testenv::readFile(bodyFile);
    // Compares the whole text, so anything added, dropped or changed between the preview and the
    // request fails the test.
    EXPECT_EQ(QString::fromUtf8(body), shown);
    // The receiver notes the path and then the content type. startsWith leaves room for parameters
    // behind the type, such as a character set.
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
    // The logged answer has 600 hexadecimal digits, two to a byte, which gives the 300 in the
    // brackets. The status 9000 stays readable behind it.
    EXPECT_TRUE(report.value("ErrorLog").toString().contains(QStringLiteral("APDU resp: [300 bytes] 9000")));
    // No test PIN or PUK anywhere, neither as text nor as the hexadecimal of a command.
    for (const char* secret : {"31323334", "313233343536", "3132333435363738"}) {
        EXPECT_FALSE(body.contains(secret)) << secret;
    }
    // The lookarounds demand that no digit stands next to the number. A longer number such as
    // 51234 or 12345, which may well occur in a report, therefore does not count as a PIN.
    const QRegularExpression pinText(QStringLiteral("(?<![0-9])(1234|123456|12345678)(?![0-9])"));
    EXPECT_FALSE(pinText.match(QString::fromUtf8(body)).hasMatch())
        << pinText.match(QString::fromUtf8(body)).captured(0).toStdString();
    // The form hides itself after a sending that worked, while the progress window stays and can
    // still be captured below.
    ASSERT_TRUE(diag::waitFor([&dialog] { return dialog.isHidden(); }, 10000));
    saveScreenshot(*progress, "senderrorreport.png");
}

// Covers two ways in which nothing is accepted: an answer that differs from the expected one in
// case alone, and an address without TLS. In both the user's text must survive.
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
    // The body file proves that the report did arrive, so the failure comes from the answer and
    // not from a connection that never stood.
    ASSERT_TRUE(diag::waitFor([this] { return QFile::exists(bodyFile); }, 30000));
    ASSERT_TRUE(diag::waitFor([&dialog] { return dialog.isVisible(); }, 30000));
    EXPECT_EQ(description->toPlainText(), QStringLiteral("Nothing works"));

    // A plain http address is never used: nothing is sent, no preview, the form stays.
    QFile::remove(bodyFile);
    dialog.setServerAddress(address.mid(0, 4) + address.mid(5));
    // One answer is queued here against three for the attempt above, as no preview may come up.
    answers.leave();
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(answers.done());
    // Gives a request sent by mistake time to reach the receiver before its absence is checked.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(bodyFile));
    EXPECT_TRUE(dialog.isVisible());
}

// What the user sees of a sending that fails: the sending row of the send dialog shows the failure,
// the form comes back as it was, and the log tells why: the network's error text, or the
// service's empty message for an answer that is not JSON.
TEST_F(ErrorReport, NetworkAndNonJsonFailuresAsTheUserSeesThem) {
    Settings::instance()->setAllowLogging(true);
    const QImage failed = QPixmap(QStringLiteral(":/images/test_fail.png")).toImage();
    struct Case {
        const char* name;
        QString address;
        QString logLine;
    };
    // The receiver is started once, while this table is built, and is not used by the first case.
    // Both log lines end in a line break, which pins down the end of the message: for the answer
    // that is not JSON nothing may follow the colon and space.
    const Case cases[] = {
        {"nothing listens", QStringLiteral("https://localhost:%1/").arg(diag::closedPort()),
         QStringLiteral("|    Error    | Failed to send error report: Connection refused\n")},
        {"not JSON", startReceiver(QStringLiteral("NOT-JSON")),
         QStringLiteral("|    Error    | Failed to send error report: \n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
        dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
        auto* description = dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"));
        auto* send = dialog.findChild<QPushButton*>(QStringLiteral("sendButton"));
        testenv::DialogAnswerer answers;
        answers.leave().choose(0);
        dialog.show();
        // Typed after show, because showing the form clears what an earlier attempt left in it.
        description->setPlainText(QStringLiteral("Nothing works"));
        dialog.setServerAddress(c.address);
        // Taken after the form is up and just before the click, so the part of the log that is
        // read belongs to the sending.
        const qsizetype logStart = testenv::readFile(MessageLogger::instance()->fileName()).size();
        answers.leave().accept().leave();
        QTest::mouseClick(send, Qt::LeftButton);
        ASSERT_TRUE(diag::waitFor([&dialog] { return dialog.isVisible(); }, 30000));
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(description->toPlainText(), QStringLiteral("Nothing works"));
        SendErrorReportDialog* progress = dialog.latestSendDialog();
        ASSERT_NE(progress, nullptr);
        const QList<Step> rows = steps(*progress);
        // The card tests box is not ticked, so the window has the sending row and no test rows.
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows[0].status->pixmap().toImage() == failed);
        const QString log =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
        EXPECT_TRUE(log.contains(c.logLine)) << log.toStdString();
        progress->close();
    }
}

// Opened again from the menu, the form starts afresh: the e-mail, the description and the card
// tests box of the earlier attempt are gone, the name fields come from the card again.
TEST_F(ErrorReport, OpenedAgainTheFormStartsAfresh) {
    ErrorReportDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog.show();
    auto* first = dialog.findChild<QLineEdit*>(QStringLiteral("firstNameEdit"));
    auto* email = dialog.findChild<QLineEdit*>(QStringLiteral("emailEdit"));
    auto* description = dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"));
    auto* cardTests = dialog.findChild<QCheckBox*>(QStringLiteral("runCardTestsCheckBox"));
    auto* send = dialog.findChild<QPushButton*>(QStringLiteral("sendButton"));
    const QString name = first->text();
    // With an empty name the comparison after reopening would prove nothing.
    ASSERT_FALSE(name.isEmpty());
    first->setText(QStringLiteral("Someone"));
    email->setText(QStringLiteral("someone@example.invalid"));
    description->setPlainText(QStringLiteral("Nothing works"));
    cardTests->setChecked(true);
    EXPECT_TRUE(send->isEnabled());

    // The same dialog object is hidden and shown again, so the fields are reset by showing the
    // form and not by building a new one.
    dialog.hide();
    answers.leave();
    dialog.show();
    EXPECT_EQ(first->text(), name);
    EXPECT_TRUE(email->text().isEmpty());
    EXPECT_TRUE(description->toPlainText().isEmpty());
    EXPECT_FALSE(cardTests->isChecked());
    EXPECT_FALSE(send->isEnabled());
}

// Exports through the file dialog and reads the result back as text, so the checks see what a
// reader of the PDF sees and not the source it was made from.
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
        // Chosen without an extension; the export has to add .pdf itself.
        fileDialog->selectFile(folder + "/report");
        QMetaObject::invokeMethod(fileDialog, "accept");
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pdfButton")), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(folder + "/report.pdf"));
    QProcess text;
    // The dash makes pdftotext write to its standard output, where the test reads it.
    text.start(QStringLiteral("/usr/bin/pdftotext"), {folder + "/report.pdf", "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString content = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(content.contains(QStringLiteral("Velmora ID error report"))) << content.toStdString();
    // The tags must appear as characters and not as italics. The %2 and %1 must survive too: they
    // would be replaced if the typed text went through a later QString::arg as part of the
    // pattern.
    EXPECT_TRUE(content.contains(QStringLiteral("<i>typed</i> %2 %1"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("Reader: Velmora Sim Reader 1")));
}

// A step's text label (grid column 1) and status label (column 3).
TEST(SendErrorReport, RowsOfBothVariants) {
    // The flag decides whether the two card test rows exist: three rows with it, the sending row
    // alone without it, in a window half as high.
    SendErrorReportDialog withTests(true);
    SendErrorReportDialog without(false);
    EXPECT_EQ(withTests.geometry(), QRect(700, 300, 400, 200));
    EXPECT_EQ(without.geometry(), QRect(700, 300, 400, 100));
    EXPECT_EQ(withTests.windowTitle(), QStringLiteral("Velmora ID \u2013 Send Error Report"));

    const QList<Step> all = steps(withTests);
    const QList<Step> sendingOnly = steps(without);
    ASSERT_EQ(all.size(), 3);
    ASSERT_EQ(sendingOnly.size(), 1);
    EXPECT_EQ(all[0].text->text(), QStringLiteral("Performing login test.........."));
    EXPECT_EQ(all[1].text->text(), QStringLiteral("Performing sign test.........."));
    EXPECT_EQ(all[2].text->text(), QStringLiteral("Sending error report.........."));
    EXPECT_EQ(sendingOnly[0].text->text(), QStringLiteral("Sending error report.........."));
    for (const Step& step : all + sendingOnly) {
        EXPECT_EQ(step.text->styleSheet(), QStringLiteral("color: gray"));
    }

    auto* save = without.findChild<QPushButton*>(QStringLiteral("savePdfButton"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    QSignalSpy saves(&without, &SendErrorReportDialog::saveReport);
    without.enableSavePdf(true);
    // Two clicks must give two signals, so the button stays usable after the first save.
    save->click();
    save->click();
    EXPECT_EQ(saves.count(), 2);
    without.show();
    ASSERT_TRUE(without.isVisible());
    without.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    EXPECT_FALSE(without.isVisible());

    // Activating a step turns its text black and no other's, in the order of a sending.
    using Activator = void (SendErrorReportDialog::*)();
    const Activator activators[] = {&SendErrorReportDialog::activateLoginTestRow,
                                    &SendErrorReportDialog::activateSignTestRow,
                                    &SendErrorReportDialog::activateSendingRow};
    // The effect adds up: after step 1 the rows 0 and 1 are black and row 2 is still gray. A
    // finished step does not turn gray again.
    for (int step = 0; step < 3; ++step) {
        (withTests.*activators[step])();
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(all[row].text->styleSheet(),
                      row <= step ? QStringLiteral("color: black") : QStringLiteral("color: gray"))
                << "step " << step << ", row " << row;
        }
    }
}

// Each step shows the image of its own state: waiting, running, succeeded, failed; a value
// outside 0 to 3 leaves it as it was.
TEST(SendErrorReport, EachStateShowsItsImage) {
    // Read as the dialog reads them, as pixmaps.
    const QImage images[] = {QPixmap(QStringLiteral(":/images/test_wait.png")).toImage(),
                             QPixmap(QStringLiteral(":/images/test_run.png")).toImage(),
                             QPixmap(QStringLiteral(":/images/test_ok.png")).toImage(),
                             QPixmap(QStringLiteral(":/images/test_fail.png")).toImage()};
    for (int a = 0; a < 4; ++a) {
        ASSERT_FALSE(images[a].isNull()) << a;
        // Checks the six pairs of the four pictures. If two were alike, the lookup below would
        // return the first of them and could not tell their states apart.
        for (int b = 0; b < a; ++b) {
            ASSERT_NE(images[a], images[b]) << a << " " << b;
        }
    }
    // The state whose image a status label shows; -1 for none of them.
    const auto shown = [&images](const QLabel* status) {
        // The position in images serves as the state's number, so the pictures must stand in the
        // order of the values Waiting, Running, Succeeded and Failed.
        const QImage image = status->pixmap().toImage();
        for (int state = 0; state < 4; ++state) {
            if (image == images[state]) {
                return state;
            }
        }
        return -1;
    };
    using Setter = void (SendErrorReportDialog::*)(int);
    const Setter setters[] = {&SendErrorReportDialog::setLoginTestState,
                              &SendErrorReportDialog::setSignTestState,
                              &SendErrorReportDialog::setSendingState};
    SendErrorReportDialog dialog(true);
    const QList<Step> all = steps(dialog);
    ASSERT_EQ(all.size(), 3);
    for (const Step& step : all) {
        EXPECT_EQ(shown(step.status), SendErrorReportDialog::Waiting);
    }
    for (int step = 0; step < 3; ++step) {
        // Waiting comes last because the row starts with it: this way each call has to change the
        // picture, and the return to Waiting is tested as well.
        for (const int state : {SendErrorReportDialog::Running, SendErrorReportDialog::Succeeded,
                                SendErrorReportDialog::Failed, SendErrorReportDialog::Waiting}) {
            (dialog.*setters[step])(state);
            EXPECT_EQ(shown(all[step].status), state) << "step " << step << ", state " << state;
        }
        (dialog.*setters[step])(SendErrorReportDialog::Failed);
        // The row was just set to Failed, so a value that wrongly reset it to Waiting, or to
        // anything else, would show.
        for (const int outside : {4, 7, -1}) {
            (dialog.*setters[step])(outside);
            EXPECT_EQ(shown(all[step].status), SendErrorReportDialog::Failed)
                << "step " << step << ", value " << outside;
        }
        // The other steps keep theirs.
        for (int other = step + 1; other < 3; ++other) {
            EXPECT_EQ(shown(all[other].status), SendErrorReportDialog::Waiting) << other;
        }
    }
    // Without the tests only the sending step exists; the test steps' calls change nothing.
    SendErrorReportDialog without(false);
    const QList<Step> sending = steps(without);
    ASSERT_EQ(sending.size(), 1);
    // The rows for these calls do not exist in this variant. The calls must neither crash nor land
    // on the sending row, which still shows Waiting.
    without.setLoginTestState(SendErrorReportDialog::Failed);
    without.setSignTestState(SendErrorReportDialog::Failed);
    EXPECT_EQ(shown(sending[0].status), SendErrorReportDialog::Waiting);
    without.setSendingState(SendErrorReportDialog::Succeeded);
    EXPECT_EQ(shown(sending[0].status), SendErrorReportDialog::Succeeded);
    // Shown after the checks, for the picture alone; by now the three rows stand at Failed.
    dialog.QDialog::show();
    saveScreenshot(dialog, "senderrorreport-states.png");
}

} // namespace dialogs_test

#include "dialogs_test.moc"
