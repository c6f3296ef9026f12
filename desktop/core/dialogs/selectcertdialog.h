#pragma once

#include "core/dialogs/timeoutdialog.h"

#include <QModelIndex>
#include <QStringList>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;

// A list of texts to choose one from (certificates, card readers). A double click on a row
// accepts at once.
class SelectCertDialog : public TimeoutDialog {
    Q_OBJECT

public:
    explicit SelectCertDialog(const QString& labelText, QWidget* parent = nullptr);
    ~SelectCertDialog() override;

    // Replaces the rows with one read-only row per text, in order; the first row is selected.
    void setItems(const QStringList& items);
    // The selected row, or -1 unless exactly one row is selected.
    int selectedRow() const;

protected:
    void retranslateUi() override;

private slots:
    void OnOKButton();
    void OnItemDoubleClick(const QModelIndex& index);
    void OnCancelButton();

private:
    void fitListToItems();

    QLabel* label_;
    QListView* choiceList_;
    QStandardItemModel* model_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};
