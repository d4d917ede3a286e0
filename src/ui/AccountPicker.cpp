#include "ui/AccountPicker.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace wk::ui {

AccountPicker::AccountPicker(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Konto"), this);
    combo_ = new QComboBox(this);
    combo_->setMaximumWidth(520 - label->sizeHint().width() - 6);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(combo_);
    layout->addWidget(label);
    layout->addWidget(combo_, 1);
    layout->addStretch(1);
    connect(combo_, &QComboBox::activated, this,
            [this](int index) { emit accountChosen(combo_->itemData(index).toString()); });
}

void AccountPicker::setAccounts(const std::vector<AccountDir>& accounts, const std::string& currentId) {
    const QSignalBlocker block(combo_);
    bool same = combo_->count() == static_cast<int>(accounts.size());
    for (int i = 0; same && i < combo_->count(); ++i) {
        same = combo_->itemData(i).toString().toStdString() == accounts[i].id() &&
               combo_->itemText(i).toStdString() == accounts[i].label();
    }
    if (!same) {
        combo_->clear();
        for (const auto& account : accounts) {
            combo_->addItem(QString::fromStdString(account.label()), QString::fromStdString(account.id()));
        }
    }
    combo_->setCurrentIndex(combo_->findData(QString::fromStdString(currentId)));
}

} // namespace wk::ui
