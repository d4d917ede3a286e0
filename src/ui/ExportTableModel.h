#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPalette>

#include "ui/CheckedRowsModel.h"

#include "store/LocalSession.h"
#include "ui/ExportModel.h"

namespace wk::ui {

// The export table's rows as the view shows them; the screen refills it at every refresh.
class ExportTableModel : public CheckedRowsModel {
    Q_OBJECT
  public:
    explicit ExportTableModel(ToggleHandler onToggle, QObject* parent = nullptr);

    // `secrets`: each row's secrets column (secretsCell), in the same order.
    void setRows(std::vector<LocalSession> rows, std::vector<std::optional<SecretsCell>> secrets,
                 std::set<std::string> selected, const QPalette& palette);
    const LocalSession& session(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    int rows() const override { return static_cast<int>(rows_.size()); }
    std::string rowKey(int row) const override;
    QString rowTitle(int row) const override;

    std::vector<LocalSession> rows_;
    std::vector<std::optional<SecretsCell>> secrets_;
    QPalette palette_;
};

} // namespace wk::ui
