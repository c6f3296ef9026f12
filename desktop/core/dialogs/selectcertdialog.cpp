/*
 * Shows texts in a single-selection list and turns the user's action into a dialog result: OK and
 * a double click end it as accepted, Cancel as rejected. setItems refills the model behind the
 * list and selects a row; once the dialog has ended, the caller reads the choice back through
 * selectedRow, which asks the view's selection and keeps no copy.
 */
#include "core/dialogs/selectcertdialog.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStyle>

SelectCertDialog::SelectCertDialog(const QString& labelText, QWidget* parent) : TimeoutDialog(parent) {
    label_ = new QLabel(labelText, this);
    label_->setObjectName(QStringLiteral("label"));
    model_ = new QStandardItemModel(this);
    choiceList_ = new QListView(this);
    choiceList_->setObjectName(QStringLiteral("choiceList"));
    choiceList_->setModel(model_);
    choiceList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    choiceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    okButton_ = new QPushButton(this);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(label_, 0, 0, 1, 2);
    layout->addWidget(choiceList_, 1, 0, 1, 2);
    layout->addWidget(okButton_, 2, 0);
    layout->addWidget(cancelButton_, 2, 1);

    connect(okButton_, &QPushButton::clicked, this, &SelectCertDialog::OnOKButton);
    connect(cancelButton_, &QPushButton::clicked, this, &SelectCertDialog::OnCancelButton);
    connect(choiceList_, &QListView::doubleClicked, this, &SelectCertDialog::OnItemDoubleClick);
    // The buttons have no text until this call; the base class repeats it on a language change.
    retranslateUi();
}

SelectCertDialog::~SelectCertDialog() = default;

void SelectCertDialog::retranslateUi() {
    okButton_->setText(tr("OK"));
    cancelButton_->setText(tr("Cancel"));
}

void SelectCertDialog::setItems(const QStringList& items) {
    model_->clear();
    for (const QString& text : items) {
        auto* item = new QStandardItem(text);
        item->setEditable(false);
        model_->appendRow(item);
    }
    // The first row is chosen from the start, so that Enter confirms what the list shows as
    // current.
    const QModelIndex first = model_->index(0, 0);
    // With no items this index is invalid, so nothing is selected and selectedRow returns -1.
    if (first.isValid()) {
        choiceList_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    }
    fitListToItems();
}

void SelectCertDialog::fitListToItems() {
    // Wide enough for the longest entry (and a vertical scroll bar), within the screen.
    choiceList_->ensurePolished();
    // A text hint of 300, a frame of 1 and a scroll bar of 16 give 300 + 2 + 16 = 318.
    int width = choiceList_->sizeHintForColumn(0) + 2 * choiceList_->frameWidth() +
                choiceList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, choiceList_);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Multiplied before dividing, because 9 / 10 alone is 0 in integers: 1920 gives 1728.
        width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    }
    choiceList_->setMinimumWidth(width);
}

int SelectCertDialog::selectedRow() const {
    const QModelIndexList rows = choiceList_->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

void SelectCertDialog::OnOKButton() {
    done(QDialog::Accepted);
}

// The index is not needed: the click has already selected its row, which selectedRow then reports.
void SelectCertDialog::OnItemDoubleClick(const QModelIndex& /*index*/) {
    done(QDialog::Accepted);
}

void SelectCertDialog::OnCancelButton() {
    done(QDialog::Rejected);
}
