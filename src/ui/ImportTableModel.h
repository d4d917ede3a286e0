#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QPalette>

class QTableView;
class QWidget;

#include "import/ImportPreview.h"

namespace wk::ui {

enum class ImportColumn { check = 0, title, folder, status };
inline constexpr int kImportColumnCount = 4;

// The import table's rows as the view shows them; the screen refills it at every refresh.
class ImportTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using ToggleHandler = std::function<void(const std::string& sessionId, bool on)>;

    explicit ImportTableModel(ToggleHandler onToggle, QObject* parent = nullptr);

    void setRows(std::vector<ImportPreview> rows, std::set<std::string> selected, bool overwrite,
                 std::optional<DivergedChoice> diverged, bool includeFolders, const QPalette& palette);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    ToggleHandler onToggle_;
    std::vector<ImportPreview> rows_;
    std::set<std::string> selected_;
    bool overwrite_ = false;
    std::optional<DivergedChoice> diverged_;
    bool includeFolders_ = true;
    QPalette palette_;
};

// The import screen's session table over `model`: the folder column shortened at its start,
// the status column wide enough for its longest text.
QTableView* makeImportTable(QWidget* parent, ImportTableModel* model);

} // namespace wk::ui
