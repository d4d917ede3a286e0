#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "store/AccountDir.h"

class QComboBox;

namespace wk::ui {

// "Konto" and a list of this machine's accounts, for choosing where an import goes.
class AccountPicker : public QWidget {
    Q_OBJECT
  public:
    explicit AccountPicker(QWidget* parent = nullptr);

    // Shows these accounts (refilled only when they changed) with the one of `currentId` chosen.
    void setAccounts(const std::vector<AccountDir>& accounts, const std::string& currentId);
    QComboBox* comboBox() const { return combo_; }

  signals:
    // The user chose the account with this id().
    void accountChosen(const QString& id);

  private:
    QComboBox* combo_ = nullptr;
};

} // namespace wk::ui
