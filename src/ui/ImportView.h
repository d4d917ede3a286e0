#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/RunControl.h"
#include "desktopapp/DesktopApp.h"
#include "import/ImportSessions.h"
#include "ui/ImportModel.h"
#include "ui/ImportPackagePage.h"

class QComboBox;
class QStackedWidget;

namespace wk::ui {

class Dialogs;
class PackageDropPage;
class ProgressRow;

// The function that writes the chosen sessions; the real one is importSessions.
using ImportFunction = std::function<ImportResult(
    const ImportPackage&, const std::set<std::string>&, const ImportPlan&, const std::optional<AccountDir>&,
    const ImportOptions&, const ClaudeLocations&, const RunControl&)>;

// The import tab: opens a package, lets the user map its paths, and writes its sessions into this
// machine's data on a worker thread. All it shows is derived from `state()` in refresh().
class ImportView : public QWidget {
    Q_OBJECT
  public:
    // `locations` says where this machine's data is; `demo` makes the preview's file-system
    // answers up.
    ImportView(Dialogs& dialogs, ClaudeLocations locations, bool demo,
               std::optional<std::string> packageToOpen, std::shared_ptr<DesktopAppControl> desktopApp,
               ImportFunction importer = {}, QWidget* parent = nullptr);
    ~ImportView() override;

    const ImportState& state() const { return state_; }

    // Runs each time the tab is shown: opens the launch package while none is loaded.
    void appear();
    // Opens a package on a worker thread; ignored while another one is being opened. An encrypted
    // one asks for its passphrase (again after a wrong one) or its key file first.
    void loadPackage(const std::filesystem::path& zip);
    void openPackagePanel();
    // Takes the first dropped file; false when nothing was dropped.
    bool handleDrop(const QList<QUrl>& urls);

    void requestImport();
    void startImport();
    bool triggerDefaultAction();
    bool isOpeningPackage() const { return state_.job == ImportJob::opening; }
    // The wait for the desktop app to quit (shortened in tests).
    void setQuitSchedule(QuitSchedule schedule) { quitSchedule_ = std::move(schedule); }
    // How the screen finds and quits a running desktop app.
    DesktopAppControl* desktopAppControl() const { return desktopApp_.get(); }

    void refresh();
    // Only the progress row: what a running job's reports change.
    void refreshProgress();

    // Whether work runs that closing the window would cut short.
    bool isWorking() const { return isWorking(state_); }
    // Asks running work to stop: the import ends after the session being written, a wait for the
    // desktop app to quit ends without importing.
    void stopWork();
    // Reads the accounts again (the window or tab became active).
    void rereadAccounts();
    // Asks whether to undo the last import, then undoes it on a worker thread.
    void requestUndo();
    void startUndo();

    // The widgets, for the offscreen tests.
    QPushButton* openButton() const;
    QPushButton* otherFileButton() const { return page_->otherFileButton(); }
    QLabel* fileNameLabel() const { return page_->fileNameLabel(); }
    QLabel* summaryLabel() const { return page_->summaryLabel(); }
    PathRulesEditor* rulesEditor() const { return page_->rulesEditor(); }
    QComboBox* accountPicker() const;
    QWidget* accountRow() const;
    QTableView* table() const { return page_->table(); }
    ImportTableModel* tableModel() const { return page_->tableModel(); }
    QCheckBox* overwriteToggle() const { return page_->overwriteToggle(); }
    QCheckBox* memoryToggle() const { return page_->memoryToggle(); }
    QCheckBox* fileHistoryToggle() const { return page_->fileHistoryToggle(); }
    QCheckBox* foldersToggle() const { return page_->foldersToggle(); }
    QPushButton* allButton() const { return page_->allButton(); }
    QPushButton* noneButton() const { return page_->noneButton(); }
    QPushButton* importButton() const { return page_->importButton(); }
    QPushButton* undoButton() const { return undoLast_; }
    QLabel* noAccountLabel() const { return page_->noAccountLabel(); }
    ProgressRow* progressRow() const { return progressRow_; }
    QLabel* progressLabel() const;
    bool showsDropZone() const;

  signals:
    // A package opening has ended, with or without success.
    void packageOpeningFinished();
    // Work has ended and its alert, if any, is closed.
    void workEnded();

  protected:
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void openPackageWith(const std::filesystem::path& zip, bool wrongBefore);
    void buildWidgets();
    // Connects the package page's user actions to the state.
    void wirePackagePage();
    void chooseRuleTarget(const std::string& id);
    void presentAlerts();
    // Looks for the newest import that can still be undone.
    void findUndoableImport();
    // What waits for the question whether to quit the desktop app.
    enum class QuitThen { import, undo };
    void askToQuit(QuitThen job);
    void quitDesktopAppThen(QuitThen job);
    void startAfterQuitQuestion(QuitThen job);
    // Keeps the keyboard focus out of controls a job disables, and brings it back afterwards.
    void parkFocus();
    void restoreFocus();
    static bool isWorking(const ImportState& state) { return wk::ui::isWorking(state); }

    Dialogs& dialogs_;
    std::optional<std::string> packageToOpen_;
    ImportFunction importer_;
    std::shared_ptr<DesktopAppControl> desktopApp_;
    QuitSchedule quitSchedule_;
    ImportState state_;
    bool alertOpen_ = false;
    bool questionOpen_ = false;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<QWidget> focusBefore_;

    QStackedWidget* pages_ = nullptr;
    PackageDropPage* dropZone_ = nullptr;
    ImportPackagePage* page_ = nullptr;
    QPushButton* undoLast_ = nullptr;
    ProgressRow* progressRow_ = nullptr;
};

} // namespace wk::ui
