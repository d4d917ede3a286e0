#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QPalette>

#include "store/LocalSession.h"

namespace wk::ui {

// The export table's rows as the view shows them; the screen refills it at every refresh.
class ExportTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using ToggleHandler = std::function<void(const std::string& sessionId, bool on)>;

    explicit ExportTableModel(ToggleHandler onToggle, QObject* parent = nullptr);

    void setRows(std::vector<LocalSession> rows, std::set<std::string> selected, const QPalette& palette);
    const LocalSession& session(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    ToggleHandler onToggle_;
    std::vector<LocalSession> rows_;
    std::set<std::string> selected_;
    QPalette palette_;
};

} // namespace wk::ui
