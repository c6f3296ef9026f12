/*
 * Shows the connected readers and, for each, a page with the card's details and a tree of its
 * certificates, which can be opened or saved from a context menu. A snapshot taken from the card
 * buffer is the source of the whole display: each refresh or language change discards the widgets
 * and builds them again from it. The reader list and the page stack are filled in step, so a row
 * number in one is the page number in the other. The tree and entry last clicked are remembered as
 * the context that the menu actions work on. Opening a certificate goes through a temporary file,
 * which is removed when the dialog closes.
 */
#include "dialogs/readersandcardsdialog.h"

#include "core/dialogs/certificateitem.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "dialogs/agencylogo.h"
#include "platform/localfiles.h"
#include "platform/localuser.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTemporaryFile>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

void showError(const QString& text) {
    QMessageBox box(QMessageBox::Warning, ReadersAndCardsDialog::tr("Velmora ID - Error"), text,
                    QMessageBox::Ok);
    box.exec();
}

// Entries that carry a certificate, and the private keys, are marked with the program's own
// pictures: the fonts of a desktop need not have a certificate or key character.
CertificateItem* certificateEntry(const QString& text, const CardCertificate& certificate) {
    // The entry carries its certificate along, and that is what contextCertificate() later looks
    // for. The new item belongs to nobody until addTreeItem() hands it to a model.
    auto* item = new CertificateItem(text, certificate);
    item->setIcon(QIcon(QString::fromLatin1(ReadersAndCardsDialog::certificateIcon)));
    return item;
}

// A plain item without a certificate, so it gets no context menu. The translation context is named
// explicitly because this function is not a member of the dialog.
QStandardItem* privateKeyEntry() {
    return new QStandardItem(QIcon(QString::fromLatin1(ReadersAndCardsDialog::privateKeyIcon)),
                             QCoreApplication::translate("ReadersAndCardsDialog", "Private key"));
}

// The card's serial number as the card holds it: a text (FINEID cards keep digits), or
// lower-case hexadecimal when the bytes are not printable text.
QString serialNumberText(const QByteArray& serial) {
    // Printable means 0x20 to 0x7e. The bytes 0x31 0x32 are shown as "12", while 0x12 0xAB has a
    // byte outside the range on either side and is shown as "12ab". An empty serial number counts
    // as printable and stays empty.
    const bool printable = std::all_of(serial.cbegin(), serial.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f;
    });
    return printable ? QString::fromLatin1(serial) : QString::fromLatin1(serial.toHex());
}

// Wide enough for its widest entry (indentation included) and a vertical scroll bar, so that
// no entry is cut.
void fitWidthToEntries(QAbstractItemView* view) {
    // Polishing applies the style and font first; measured earlier, the entries could come out
    // with a different width.
    view->ensurePolished();
    // With a widest entry of 180 pixels, a frame of 1 and a scroll bar of 15, the minimum is 180 +
    // 2 + 15 = 197.
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() +
                          view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view));
}

} // namespace

ReadersAndCardsDialog::ReadersAndCardsDialog(CardBuffer* cardBuffer_, CertificateManager* certificateManager_,
                                             QWidget* parent)
    : QDialog(parent), cardBuffer(cardBuffer_), certificateManager(certificateManager_) {
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Created once and kept for the dialog's lifetime. It must exist before the first fill, since
    // rebuildLayout() places it in each new layout.
    logoLabel = new QLabel(this);
    const QPixmap logo = agencyLogo();
    if (!logo.isNull()) {
        logoLabel->setPixmap(logo);
    }
    updateReadersAndCards();
    retranslateUi();
}

ReadersAndCardsDialog::~ReadersAndCardsDialog() = default;

// Takes a new snapshot at each showing, so readers and cards changed since the last one are picked
// up.
void ReadersAndCardsDialog::show() {
    updateReadersAndCards();
    QDialog::show();
}

// Takes the snapshot and rebuilds the display from it. The two signals frame the work, and because
// an SCException is caught here, the finishing one follows in that case as well.
void ReadersAndCardsDialog::updateReadersAndCards() {
    emit startSlowOperation();
    try {
        cards = cardBuffer->readersAndCards();
    } catch (const SCException& e) {
        MessageLogger::instance()->log(
            QStringLiteral("Exception while getting cards (ErrorCode: %1)").arg(int(e.code())),
            MessageLogger::Debug);
        // Without this, the cards of the previous snapshot would still be displayed after a failed
        // reading; with it, the dialog says that no readers were found.
        cards.clear();
    }
    fillTree();
    emit finishSlowOperation();
}

// The texts inside the pages are translated while the pages are built, so a language change needs
// a rebuild. It uses the existing snapshot and does not ask the card buffer for a new one.
void ReadersAndCardsDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 Readers and cards"));
    fillTree();
}

void ReadersAndCardsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}

void ReadersAndCardsDialog::closeEvent(QCloseEvent* event) {
    removeTemporaryFiles();
    QDialog::closeEvent(event);
}

QTreeView* ReadersAndCardsDialog::createCertificateTree(QLayout* layout) {
    auto* view = new QTreeView;
    // As a child of the view, the model is deleted together with it when the pages are rebuilt.
    auto* model = new QStandardItemModel(view);
    view->setModel(model);
    view->setHeaderHidden(true);
    // This policy is what makes the view emit the signal connected below instead of handling the
    // request itself.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // There is one tree per card, and the position is relative to the tree that was clicked, so
    // that tree is recorded before the menu code uses it.
    connect(view, &QTreeView::customContextMenuRequested, this, [this, view](const QPoint& pos) {
        contextTree = view;
        showContextMenu(pos);
    });
    layout->addWidget(view);
    return view;
}

void ReadersAndCardsDialog::addTreeItem(QStandardItemModel* model, QStandardItem* item,
                                        QStandardItem* parent) {
    // Entries are editable by default, and a double click would otherwise let the user rename a
    // certificate. A null parent below puts the item at the top level; either way the model owns
    // it from then on.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    (parent != nullptr ? parent : model->invisibleRootItem())->appendRow(item);
}

// Replaces the entire contents of the dialog. An empty snapshot ends with a single page holding a
// message and an empty reader list.
void ReadersAndCardsDialog::fillTree() {
    rebuildLayout();
    if (cards.isEmpty()) {
        cardPages->addWidget(new QLabel(tr("No readers found.")));
        return;
    }
    auto* readerModel = static_cast<QStandardItemModel*>(readerList->model());
    // Each reader adds exactly one row and one page in the same pass, including a reader without a
    // usable card. onSelectionChanged() depends on this, because it uses the row as the page
    // index.
    for (const BufferedCardPointer& card : cards) {
        auto* readerItem = new QStandardItem(card->readerName());
        readerItem->setEditable(false);
        readerModel->appendRow(readerItem);
        cardPages->addWidget(createCardPage(*card));
    }
    fitWidthToEntries(readerList);
    // Selecting does not change the current index, so onSelectionChanged() is not called, and the
    // first page is set directly.
    readerList->selectionModel()->select(readerModel->index(0, 0), QItemSelectionModel::Select);
    cardPages->setCurrentIndex(0);
}

// Tears down the widgets of the previous fill and creates empty ones. The logo label is the
// exception and moves from the old layout to the new one.
void ReadersAndCardsDialog::rebuildLayout() {
    if (layout() != nullptr) {
        layout()->removeWidget(logoLabel);
        // A widget accepts a new layout only when it has none, so the old one must be gone before
        // mainLayout is created. Deleting a layout does not delete the widgets in it, hence the
        // separate deletions below.
        delete layout();
    }
    delete readerList;
    delete cardPages;
    // The remembered entry and tree belonged to the pages just deleted. Once reset, contextItem()
    // finds nothing until the next click.
    contextIndex = QPersistentModelIndex();
    contextTree = nullptr;

    readerList = new QListView(this);
    readerList->setObjectName(QStringLiteral("readerList"));
    readerList->setModel(new QStandardItemModel(readerList));
    readerList->setSelectionMode(QAbstractItemView::SingleSelection);
    readerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cardPages = new QStackedWidget(this);
    cardPages->setObjectName(QStringLiteral("cardPages"));
    // The view gets its selection model from setModel(), so the connection has to come after that
    // call and be made again for each new list.
    connect(readerList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ReadersAndCardsDialog::onSelectionChanged);

    auto* mainLayout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(readerList);
    row->addWidget(cardPages);
    mainLayout->addLayout(row);
    mainLayout->addWidget(logoLabel);
}

// Builds the page for one reader. The new page has no parent yet and is handed to the page stack
// by fillTree().
QWidget* ReadersAndCardsDialog::createCardPage(BufferedCard& card) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* group = new QGroupBox(tr("Card info"), page);
    group->setAlignment(Qt::AlignHCenter);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setAlignment(Qt::AlignHCenter);
    pageLayout->addWidget(group);
    // The presence of a valid certificate at (0, 0) decides whether there is a card to show.
    // Without it the page holds just a message, but it is still returned so that rows and pages
    // stay aligned.
    if (!card.hasValidCertificate(0, 0)) {
        groupLayout->addWidget(new QLabel(tr("No card found in reader."), group));
        return page;
    }
    const CardCertificate auth = card.certificate(0, 0);
    groupLayout->addWidget(createCardInfo(card, auth, group));
    QTreeView* tree = createCertificateTree(groupLayout);
    fillCertificateTree(static_cast<QStandardItemModel*>(tree->model()), card, auth);
    // Has to precede the width calculation, which considers only the entries that are laid out;
    // those under a collapsed branch would be missed and could end up cut off.
    tree->expandAll();
    fitWidthToEntries(tree);
    return page;
}

QWidget* ReadersAndCardsDialog::createCardInfo(const BufferedCard& card, const CardCertificate& auth,
                                               QWidget* parent) {
    auto* info = new QWidget(parent);
    auto* infoLayout = new QVBoxLayout(info);
    const auto addInfo = [info, infoLayout](const QString& caption, const QString& value) {
        auto* label = new QLabel(caption + value, info);
        // The values come from the card, so they are shown literally and not interpreted as
        // markup.
        label->setTextFormat(Qt::PlainText);
        infoLayout->addWidget(label);
    };
    addInfo(tr("Name: "), auth.givenName() + QStringLiteral(" ") + auth.surname());
    addInfo(tr("Register number: "), auth.serialNumber());
    addInfo(tr("Label: "), card.label());
    addInfo(tr("Manufacturer: "), card.manufacturer());
    addInfo(tr("Serial number: "), serialNumberText(card.serialNumber()));
    // The date follows the system's regional format, which need not match the language of the
    // dialog.
    addInfo(tr("Valid until: "),
            QLocale::system().toString(auth.certificate().expiryDate().date(), QLocale::LongFormat));
    return info;
}

// Puts one chain under the heading, or two for an identity card. The first includes the
// authentication certificate, while the second passes null for it and therefore lists just a
// signature certificate and its key.
void ReadersAndCardsDialog::fillCertificateTree(QStandardItemModel* model, BufferedCard& card,
                                                const CardCertificate& auth) {
    auto* chains = new QStandardItem(tr("Certificate chain:"));
    addTreeItem(model, chains, nullptr);
    addCertificateChain(model, chains, card, 0, &auth, 0);
    if (card.isIdentityCard()) {
        addCertificateChain(model, chains, card, 1, nullptr, 1);
    }
}

// Adds one branch: a heading named after the root certificate, below it the root and middle
// certificates, and then a group with the user's own. The heading repeats the root's name but is a
// plain item; the certificate itself hangs on the entry beneath it, so that is the one with a
// menu.
void ReadersAndCardsDialog::addCertificateChain(QStandardItemModel* model, QStandardItem* chains,
                                                BufferedCard& card, int index,
                                                const CardCertificate* authentication, int signIndex) {
    const CardCertificate root = card.rootCertificate(index);
    const CardCertificate middle = card.middleCertificate(index);
    auto* subject = new QStandardItem(root.subjectName);
    addTreeItem(model, subject, chains);
    addTreeItem(model, certificateEntry(root.subjectName, root), subject);
    addTreeItem(model, certificateEntry(middle.subjectName, middle), subject);
    auto* users = new QStandardItem(tr("  User's certificates:"));
    addTreeItem(model, users, subject);
    // A chain without an authentication certificate also leaves out the private key entry that
    // goes with it.
    if (authentication != nullptr) {
        addTreeItem(model, certificateEntry(tr("Authentication and encryption certificate"), *authentication),
                    users);
        addTreeItem(model, privateKeyEntry(), users);
    }
    addTreeItem(model, certificateEntry(tr("Signature certificate"), card.certificateAt(1, signIndex)),
                users);
    addTreeItem(model, privateKeyEntry(), users);
}

void ReadersAndCardsDialog::onSelectionChanged(QModelIndex current, QModelIndex /*previous*/) {
    // The index is invalid when the list loses its current row, and the page shown then stays as
    // it is.
    if (current.isValid()) {
        cardPages->setCurrentIndex(current.row());
    }
}

// Resolves the remembered click to an item, or null when the tree is gone, the click hit empty
// space or the entry no longer exists. The persistent index follows its entry if rows move.
QStandardItem* ReadersAndCardsDialog::contextItem() const {
    if (!contextTree || !contextIndex.isValid()) {
        return nullptr;
    }
    auto* model = qobject_cast<QStandardItemModel*>(contextTree->model());
    return model != nullptr ? model->itemFromIndex(contextIndex) : nullptr;
}

// Both the menu and its actions use this test, so an action checks the entry again at the time it
// runs. Items are not QObjects, hence the dynamic_cast, which also passes a null item through as
// null.
CertificateItem* ReadersAndCardsDialog::contextCertificate() const {
    // An entry whose certificate the snapshot does not hold (not read from the card) has nothing
    // to open or save.
    auto* item = dynamic_cast<CertificateItem*>(contextItem());
    return item != nullptr && !item->cardCertificate().certificate().isNull() ? item : nullptr;
}

void ReadersAndCardsDialog::showContextMenu(QPoint pos) {
    if (!contextTree) {
        return;
    }
    // Stored before the test below because contextCertificate() reads it; the menu's slots read it
    // again when they run.
    contextIndex = contextTree->indexAt(pos);
    // Only entries that carry a certificate have a menu.
    if (contextCertificate() == nullptr) {
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("certificateMenu"));
    connect(menu.addAction(tr("&Open")), &QAction::triggered, this, &ReadersAndCardsDialog::openCertificate);
    connect(menu.addAction(tr("&Save As...")), &QAction::triggered, this,
            &ReadersAndCardsDialog::saveCertificate);
    // The position refers to the tree's viewport, so it is converted from there and not from the
    // tree's outer frame. The call returns after the menu has closed, so the menu can live on the
    // stack.
    menu.exec(contextTree->viewport()->mapToGlobal(pos));
}

// Turns a certificate's subject name into a single file name that cannot lead to another folder.
// Path separators and control characters become underscores, and then leading dots are dropped:
// "../a" turns into ".._a" and finally "_a". If nothing but dots or blanks was there, the name is
// "certificate".
QString ReadersAndCardsDialog::safeFileName(const QString& name) {
    QString result;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control || c == QChar(u'\0')) {
            result += u'_';
        } else {
            result += c;
        }
    }
    while (result.startsWith(u'.')) {
        result.remove(0, 1);
    }
    return result.trimmed().isEmpty() ? QStringLiteral("certificate") : result;
}

bool ReadersAndCardsDialog::writeFileNoFollow(const QString& path, const QByteArray& bytes, QString& error) {
    return localfiles::writeNoFollow(path, bytes, error);
}

// Returns this user's folder for opened certificates, or an empty string when it cannot be made
// private; callers must then leave it alone. The user id in the name keeps users who share a
// temporary directory apart.
QString ReadersAndCardsDialog::temporaryDirectory() {
    // Ours only: a real folder (no link), owned by this user, closed to others.
    const QString folder = QDir::tempPath() + QStringLiteral("/VelmoraID-%1").arg(localuser::id());
    return localfiles::preparePrivateFolder(folder, true) == localfiles::FolderState::Private ? folder
                                                                                              : QString();
}

void ReadersAndCardsDialog::saveCertificate() {
    CertificateItem* item = contextCertificate();
    if (item == nullptr) {
        return;
    }
    // A copy, because the file dialog runs an event loop during which the tree may be rebuilt and
    // the item deleted.
    const CardCertificate certificate = item->cardCertificate();
    // The subject name comes from the certificate and may contain a slash, so "A/B" is proposed as
    // "A_B.der" in the home folder.
    const QString proposed = QDir::homePath() + QStringLiteral("/") + safeFileName(certificate.subjectName) +
                             QStringLiteral(".der");
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Save File"), proposed, tr("X.509 (*.der);;All Files (*)"));
    if (name.isEmpty()) {
        return;
    }
    QString error;
    const QString nativeName = QDir::toNativeSeparators(name);
    // The detailed reason in error goes to the log; the message box names just the certificate and
    // the file.
    if (writeFileNoFollow(name, certificate.toDer(), error)) {
        MessageLogger::instance()->log(QStringLiteral("Successfully wrote certificate '%1' into file '%2'")
                                           .arg(certificate.subjectName, nativeName),
                                       MessageLogger::Information);
        return;
    }
    MessageLogger::instance()->log(QStringLiteral("Failed to write certificate '%1' into file '%2': %3")
                                       .arg(certificate.subjectName, nativeName, error),
                                   MessageLogger::Error);
    showError(
        tr("Failed to write certificate: '%1' into file: '%2'").arg(certificate.subjectName, nativeName));
}

// Hands the certificate to the desktop's viewer by way of a temporary file, since another program
// needs a path to open.
void ReadersAndCardsDialog::openCertificate() {
    CertificateItem* item = contextCertificate();
    if (item == nullptr) {
        return;
    }
    const CardCertificate certificate = item->cardCertificate();
    const QByteArray der = certificate.toDer();
    const QString message = tr("Failed to open certificate: '%1").arg(certificate.subjectName);
    const QString folder = temporaryDirectory();
    if (folder.isEmpty()) {
        return;
    }
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique, so opening the
    // same certificate twice gives two files. The prefix is how removeTemporaryFiles() recognises
    // them.
    QTemporaryFile file(folder + QStringLiteral("/") + QLatin1String(temporaryFilePrefix) +
                        QStringLiteral("XXXXXX.der"));
    // The viewer may read the file after this function has returned and the object is destroyed,
    // so automatic removal would take the file away too early. closeEvent() cleans up instead.
    file.setAutoRemove(false);
    if (!file.open()) {
        return;
    }
    // A partial write counts as a failure as well, so a truncated certificate is not passed to the
    // viewer.
    if (file.write(der) != der.size()) {
        MessageLogger::instance()->log(
            QStringLiteral("Failed to open certificate: %1: Filesystem write failed!")
                .arg(certificate.subjectName),
            MessageLogger::Error);
        showError(message);
        return;
    }
    file.flush();
    const QString path = file.fileName();
    // Closed before the viewer starts, so the contents are written out and the handle cannot block
    // the other program.
    file.close();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        MessageLogger::instance()->log(
            QStringLiteral("Failed to open certificate: %1: Cannot open file!").arg(certificate.subjectName),
            MessageLogger::Error);
        showError(message);
    }
}

void ReadersAndCardsDialog::validateCertificate() {
    qDebug() << "TODO: Implement "
             << "validateCertificate";
    if (QStandardItem* item = contextItem()) {
        qDebug() << "Context entry:" << item->text();
    }
}

// Looks up the folder through temporaryDirectory() again, so nothing is deleted if the folder does
// not pass the privacy check at this moment.
void ReadersAndCardsDialog::removeTemporaryFiles() {
    const QString folder = temporaryDirectory();
    if (folder.isEmpty()) {
        return;
    }
    const QDir dir(folder);
    // Restricted to names with the prefix, and to files, so other contents and subfolders stay.
    // The System and Hidden filters add entries that a plain file listing leaves out, such as
    // broken links.
    for (const QFileInfo& info :
         dir.entryInfoList({QLatin1String(temporaryFilePrefix) + QStringLiteral("*")},
                           QDir::Files | QDir::System | QDir::Hidden, QDir::Unsorted)) {
        QFile::remove(info.absoluteFilePath());
    }
}
