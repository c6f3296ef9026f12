#pragma once

#include "Card/cardbuffer.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>

class CertificateItem;
class CertificateManager;
class QLabel;
class QLayout;
class QListView;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// Every reader the card buffer reports and the card in it, with a tree of the card's
// certificate chains from which a certificate is opened or saved as a DER file.
class ReadersAndCardsDialog : public QDialog {
    Q_OBJECT

public:
    // The pictures of the tree's certificate and private-key entries.
    static constexpr const char* certificateIcon = ":/icons/certificate.png";
    static constexpr const char* privateKeyIcon = ":/icons/key.png";
    static constexpr const char* temporaryFilePrefix = "VelmoraID_";

    ReadersAndCardsDialog(CardBuffer* cardBuffer, CertificateManager* certificateManager,
                          QWidget* parent = nullptr);
    ~ReadersAndCardsDialog() override;

    // The private folder of the temporary certificate files: <temp>/VelmoraID-<uid>, 0700,
    // owned by this user. Empty when it cannot be made safe.
    static QString temporaryDirectory();
    // A card's subject name as a file name: no folder separators, no control characters, no
    // leading dots; "certificate" when nothing is left.
    static QString safeFileName(const QString& name);
    // Writes the bytes to the path without following a symbolic link at the path; false with
    // the reason in error.
    static bool writeFileNoFollow(const QString& path, const QByteArray& bytes, QString& error);

    const QList<BufferedCardPointer>& snapshot() const { return cards; }
    QListView* readers() const { return readerList; }
    QStackedWidget* pages() const { return cardPages; }

signals:
    void startSlowOperation();
    void finishSlowOperation();

public slots:
    void show();
    void updateReadersAndCards();
    void openCertificate();
    void saveCertificate();
    void validateCertificate();
    void showContextMenu(QPoint pos);
    void onSelectionChanged(QModelIndex current, QModelIndex previous);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fillTree();
    // The steps of fillTree: fresh reader list, pages and layout; one reader's page; the card's
    // information panel; the certificate tree and one certificate chain in it (the user's
    // authentication certificate only when given).
    void rebuildLayout();
    QWidget* createCardPage(BufferedCard& card);
    QWidget* createCardInfo(const BufferedCard& card, const CardCertificate& auth, QWidget* parent);
    void fillCertificateTree(QStandardItemModel* model, BufferedCard& card, const CardCertificate& auth);
    void addCertificateChain(QStandardItemModel* model, QStandardItem* chains, BufferedCard& card, int index,
                             const CardCertificate* authentication, int signIndex);
    void retranslateUi();
    QTreeView* createCertificateTree(QLayout* layout);
    void addTreeItem(QStandardItemModel* model, QStandardItem* item, QStandardItem* parent);
    void removeTemporaryFiles();
    QStandardItem* contextItem() const;
    // The entry under the last context-menu request when it carries a certificate that was read.
    CertificateItem* contextCertificate() const;

    CardBuffer* cardBuffer;
    CertificateManager* certificateManager;
    QList<BufferedCardPointer> cards;
    QListView* readerList = nullptr;
    QStackedWidget* cardPages = nullptr;
    QLabel* logoLabel = nullptr;
    QPersistentModelIndex contextIndex;
    QPointer<QTreeView> contextTree;
};
