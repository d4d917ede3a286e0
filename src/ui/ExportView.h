#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "export/ExportPackage.h"
#include "store/ClaudeLocations.h"
#include "store/LocalSession.h"
#include "ui/ExportModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace wk::ui {

class Dialogs;
class ExportTableModel;
class ProgressRow;

// The function that writes a package; the real one is exportPackage.
using ExportFunction =
    std::function<ExportResult(const std::vector<LocalSession>&, const ExportOptions&, const ClaudeLocations&,
                               const std::filesystem::path&, const RunControl&)>;

// The export tab: lists this machine's sessions, lets the user pick sessions and options, and
// writes the package on a worker thread. All it shows is derived from `state()` in refresh().
class ExportView : public QWidget {
    Q_OBJECT
  public:
    // `locations` says where this machine's sessions are.
    ExportView(Dialogs& dialogs, ClaudeLocations locations, long long preselectCount,
               ExportFunction exporter = {}, QWidget* parent = nullptr);
    ~ExportView() override;

    const ExportState& state() const { return state_; }

    // Runs each time the tab is shown: scans when the list is empty, then applies the preselection.
    void appear();
    // Scans the session index again ("Neu einlesen").
    void reloadSessions();
    // "Exportieren …": asks for the destination and starts the export.
    void startExport();
    // The Return key's action on this tab; false when the button is disabled.
    bool triggerDefaultAction();
    // Rebuilds texts, enabled flags, table rows and icons from the state.
    void refresh();
    // Whether an export runs that closing the window would cut short.
    bool isWorking() const { return state_.busy; }
    // Asks the running export to stop; it removes its temporary file.
    void stopWork();

    // The widgets, for the offscreen tests.
    QLineEdit* filterField() const { return filter_; }
    QCheckBox* archivedToggle() const { return showArchived_; }
    QComboBox* kindFilter() const { return kind_; }
    QPushButton* allButton() const { return all_; }
    QPushButton* noneButton() const { return none_; }
    QToolButton* reloadButton() const { return reload_; }
    QTableView* table() const { return table_; }
    ExportTableModel* tableModel() const { return model_; }
    QCheckBox* memoryToggle() const { return includeMemory_; }
    QCheckBox* fileHistoryToggle() const { return includeFileHistory_; }
    QCheckBox* foldersToggle() const { return includeFolders_; }
    QCheckBox* maskToggle() const { return mask_; }
    QCheckBox* encryptToggle() const { return encrypt_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* exportButton() const { return export_; }
    QWidget* statusRow() const;
    QLabel* statusLabel() const;

  signals:
    // An export has ended and its alert, if any, is closed.
    void workEnded();
    // The secret scan of the listed sessions has ended; the secrets column shows its findings.
    void secretsScanned();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void buildWidgets();
    // Scans the listed sessions for possible secrets on a worker thread, for the secrets column.
    void scanSecretsForTable();
    // After the secret question: the destination, the passphrase if encrypting, then the export.
    void chooseDestinationAndExport();
    // Progress into the status line and the stop button's request, for work on a worker thread.
    static RunControl progressControl(const QPointer<ExportView>& self,
                                      const std::shared_ptr<std::atomic<bool>>& stop);
    void finishExport(std::size_t count, const std::filesystem::path& destination,
                      const std::vector<std::filesystem::path>& leftOut);
    void failExport(const std::exception_ptr& error);
    void presentError();
    void restoreFocus();

    Dialogs& dialogs_;
    ClaudeLocations locations_;
    long long preselectCount_;
    ExportFunction exporter_;
    ExportState state_;
    bool alertOpen_ = false;
    // Counts the table's secret scans; a scan's result is taken only if no newer one started.
    int secretsGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<QWidget> focusBefore_;

    QLineEdit* filter_ = nullptr;
    QComboBox* kind_ = nullptr;
    QCheckBox* showArchived_ = nullptr;
    QPushButton* all_ = nullptr;
    QPushButton* none_ = nullptr;
    QToolButton* reload_ = nullptr;
    QTableView* table_ = nullptr;
    ExportTableModel* model_ = nullptr;
    QCheckBox* includeMemory_ = nullptr;
    QCheckBox* includeFileHistory_ = nullptr;
    QCheckBox* includeFolders_ = nullptr;
    QCheckBox* mask_ = nullptr;
    QCheckBox* encrypt_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* export_ = nullptr;
    ProgressRow* statusRow_ = nullptr;
};

} // namespace wk::ui
