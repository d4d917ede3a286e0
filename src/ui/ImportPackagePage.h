#pragma once

#include <array>
#include <string>
#include <utility>

#include <QWidget>

#include "ui/ImportModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPalette;
class QPushButton;
class QTableView;

namespace wk::ui {

class AccountPicker;
class ImportTableModel;
class PathRulesEditor;

// One of the import's option flags in ImportState, as a checkbox sets it.
using ImportFlag = bool ImportState::*;

// The import screen once a package is open: its name and summary, the path rules, the target
// account, the session table, the options with "Importieren", and the warning when no account
// exists. It shows what showState() is given and reports the user's actions; the screen's state
// stays the one place that holds them.
class ImportPackagePage : public QWidget {
    Q_OBJECT
  public:
    explicit ImportPackagePage(QWidget* parent = nullptr);

    // Shows `state` in the colours of `palette`; without a package only "Importieren" is disabled.
    void showState(const ImportState& state, const QPalette& palette);

    // The widgets, for the screen's focus handling and the offscreen tests.
    QPushButton* otherFileButton() const { return otherFile_; }
    QLabel* fileNameLabel() const { return fileName_; }
    QLabel* summaryLabel() const { return summary_; }
    PathRulesEditor* rulesEditor() const { return rules_; }
    AccountPicker* accountRow() const { return accountRow_; }
    QTableView* table() const { return table_; }
    ImportTableModel* tableModel() const { return model_; }
    QCheckBox* overwriteToggle() const { return overwrite_; }
    QCheckBox* memoryToggle() const { return includeMemory_; }
    QCheckBox* fileHistoryToggle() const { return includeFileHistory_; }
    QCheckBox* foldersToggle() const { return includeFolders_; }
    QCheckBox* desktopEntriesToggle() const { return desktopEntries_; }
    QComboBox* divergedChoiceBox() const { return diverged_; }
    QPushButton* allButton() const { return all_; }
    QPushButton* noneButton() const { return none_; }
    QPushButton* importButton() const { return import_; }
    QLabel* noAccountLabel() const { return noAccount_; }

  signals:
    void otherFileRequested();
    // The path rules editor's requests, passed on.
    void ruleAddRequested();
    void ruleRemoveRequested(const QString& id);
    void ruleTextEdited(const QString& id, bool from, const QString& text);
    void ruleFolderRequested(const QString& id);
    void accountChosen(const QString& id);
    // The user ticked or unticked the session's row; the id stays as the package spells it.
    void rowSelected(const std::string& sessionId, bool on);
    void flagToggled(wk::ui::ImportFlag flag, bool on);
    void divergedChosen(wk::DivergedChoice choice);
    void allRequested();
    void noneRequested();
    void importRequested();

  private:
    // The option checkboxes and the state fields they set.
    std::array<std::pair<QCheckBox*, ImportFlag>, 5> toggles() const;
    void fitColumns();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* fileName_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* otherFile_ = nullptr;
    PathRulesEditor* rules_ = nullptr;
    AccountPicker* accountRow_ = nullptr;
    QTableView* table_ = nullptr;
    ImportTableModel* model_ = nullptr;
    QCheckBox* overwrite_ = nullptr;
    QCheckBox* includeMemory_ = nullptr;
    QCheckBox* includeFileHistory_ = nullptr;
    QCheckBox* includeFolders_ = nullptr;
    QCheckBox* desktopEntries_ = nullptr;
    QLabel* divergedLabel_ = nullptr;
    QComboBox* diverged_ = nullptr;
    QPushButton* all_ = nullptr;
    QPushButton* none_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* noAccount_ = nullptr;
};

} // namespace wk::ui
