/*
 * Drives the export tab inside a real MainWindow with clicks and key presses, then checks the
 * view's state, its labels and what the dialogs were asked. Sessions are put into a demo store
 * before makeWindow, because the window reads them from there. Most exports are lambdas handed to
 * makeWindow that record the call, throw or wait; a window made without one runs the real export.
 * Exports work on another thread, so a test queues its dialog answers first, clicks, and then
 * waits with the QTRY macros, which keep the event loop running until the result has arrived.
 */
#include "ui/ExportView.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <QApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "UiTestSupport.h"
#include "core/Display.h"
#include "core/ErrorText.h"
#include "core/TransferError.h"
#include "export/ExportChoices.h"
#include "store/AccountDir.h"
#include "ui/ExportTableModel.h"
#include "ui/MainWindow.h"

namespace wk::ui {
namespace {

// The selection keys of sessions in the test store's account.
std::set<std::string> keys(const std::set<std::string>& ids) {
    std::set<std::string> result;
    for (const auto& id : ids) {
        // The account and organisation are part of the key, so the same session id in two accounts
        // gives two separate selections.
        result.insert("acct1111/org22222/" + id);
    }
    return result;
}

using test::DemoStore;
using test::ScriptedDialogs;

// What the fake export was asked to do.
struct ExportCall {
    // Left empty by the test that looks only at the options and the destination.
    std::vector<std::string> sessionIds;
    ExportOptions options;
    std::filesystem::path destination;
};

// The store and the dialogs are members, so each test starts with new ones. They also outlive the
// window a test keeps in a local variable, which matters because the window's services hold a
// pointer to the dialogs.
class ExportViewTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget is created.
    void SetUp() override { test::testApp(); }

    // An exporter often captures locals of the test by reference. Declare those before the window,
    // so that the window is destroyed first.
    std::unique_ptr<MainWindow> makeWindow(LaunchEnvironment environment = {}, ExportFunction exporter = {}) {
        auto window = std::make_unique<MainWindow>(
            UiServices{&dialogs, std::move(environment), std::move(exporter), {}, store.locations()});
        window->show();
        window->activateWindow();
        // Widgets take keyboard focus only in an active window, and the key tests rely on focus. A
        // timeout is reported as a failure but does not end the test.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    // Ticks the checkbox of a visible row by clicking it, as a user would.
    static void clickCheckbox(ExportView* view, int row) {
        QTableView* table = view->table();
        // The rectangle is in viewport coordinates, so the click has to go to the viewport and not
        // to the table. The row is the one currently displayed, which changes with filter and
        // sorting.
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        // Lets whatever the click queued run before the caller reads the state.
        QCoreApplication::processEvents();
    }

    // Reads the display text from the model by displayed row. A cell without text comes back as an
    // empty string.
    static QString cell(ExportView* view, int row, ExportColumn column) {
        return view->tableModel()->index(row, static_cast<int>(column)).data().toString();
    }

    DemoStore store;
    // Answers are queued here before the click that needs them; proposals, alerts, questions and
    // revealed files are recorded for checking afterwards.
    ScriptedDialogs dialogs;
};

TEST_F(ExportViewTest, AnEmptyIndexShowsNoRowsAndSaysWhereItLooked) {
    auto window = makeWindow();
    ExportView* view = window->exportView();
    EXPECT_EQ(view->tableModel()->rowCount(), 0);
    // The row is hidden while there is nothing to report, so its visibility is checked as well as
    // its text.
    EXPECT_TRUE(view->statusRow()->isVisible());
    EXPECT_EQ(view->statusLabel()->text().toStdString(),
              "Keine Sitzungen in " + (store.appDir() / "claude-code-sessions").string() + " oder " +
                  (store.configDir() / "projects").string() + " gefunden.");
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_EQ(view->summaryLabel()->text(), QStringLiteral("Nichts ausgewählt"));
}

TEST_F(ExportViewTest, SelectingAndExportingThroughTheWindow) {
    store.addSession("local_new", "Neue Sitzung", "/home/anna/app", 2'000'000, false, "cli-new",
                     "-home-anna-app");
    // No transcript id is given here, which is what earns this session the warning icon. Its
    // earlier date puts it in row 1.
    store.addSession("local_old", "Ohne Verlauf", "/home/anna/alt", 1'000'000);
    std::vector<ExportCall> calls;
    auto window = makeWindow({}, [&](const std::vector<LocalSession>& sessions, const ExportOptions& options,
                                     const ClaudeLocations&, const std::filesystem::path& destination,
                                     const RunControl& control) {
        // Copies the ids out, since the sessions are only lent to the exporter for the call.
        ExportCall call{{}, options, destination};
        for (const auto& s : sessions) {
            call.sessionIds.push_back(s.sessionId);
        }
        calls.push_back(call);
        control.report("1/1: Ohne Verlauf");
        control.report("ZIP wird geschrieben …");
        // The byte \xFC on its own is not valid UTF-8, so this name cannot be shown as it is: the
        // tooltip below has "f?r.md". One such file also brings the singular "1 Datei" into the
        // status.
        return ExportResult{{"/home/anna/alt/f\xFCr.md"}};
    });
    ExportView* view = window->exportView();

    // Ends the test here if the count is wrong, because the lines below address both rows.
    ASSERT_EQ(view->tableModel()->rowCount(), 2);
    EXPECT_EQ(cell(view, 0, ExportColumn::title), QStringLiteral("Neue Sitzung"));
    EXPECT_EQ(cell(view, 0, ExportColumn::project), QStringLiteral("app"));
    // The session without a transcript carries the warning icon and its tooltip.
    const QModelIndex warned = view->tableModel()->index(1, static_cast<int>(ExportColumn::title));
    EXPECT_FALSE(warned.data(Qt::DecorationRole).isNull());
    EXPECT_EQ(warned.data(Qt::ToolTipRole).toString().toStdString(), kMissingTranscriptTooltip);
    EXPECT_TRUE(view->tableModel()->index(0, 1).data(Qt::DecorationRole).isNull());

    clickCheckbox(view, 1);
    EXPECT_EQ(view->state().selected, (keys({"local_old"})));
    EXPECT_TRUE(view->summaryLabel()->text().startsWith(QStringLiteral("1 Sitzung, ")));
    ASSERT_TRUE(view->exportButton()->isEnabled());

    const auto destination = store.root() / "Ziel.zip";
    dialogs.saveAnswers.push_back(destination);
    // The folders option starts out off and this click turns it on. Memory and file history are
    // not touched, yet are expected in the options: they are on by default.
    view->foldersToggle()->click();
    view->exportButton()->click();

    // The result is handed back through the event loop, so status, tooltip and revealed file can
    // be checked only after this wait.
    QTRY_VERIFY(!view->state().busy);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sessionIds, std::vector<std::string>{"local_old"});
    EXPECT_TRUE(calls[0].options.includeMemory);
    EXPECT_TRUE(calls[0].options.includeFileHistory);
    EXPECT_TRUE(calls[0].options.includeFolders);
    EXPECT_EQ(calls[0].destination, destination);
    ASSERT_EQ(dialogs.proposedSaves.size(), 1u);
    EXPECT_EQ(dialogs.proposedSaves[0].filename().string(),
              "Claude-Sitzungen-" + localTimestamp("yyyy-MM-dd") + ".zip");
    EXPECT_EQ(
        view->statusLabel()->text(),
        QStringLiteral("1 Sitzung exportiert: Ziel.zip – 1 Datei nicht exportiert (Name nicht übertragbar)"));
    // The file a name kept out is named where the count is.
    EXPECT_EQ(view->statusLabel()->toolTip(),
              QStringLiteral("Nicht exportiert (Name nicht übertragbar): „/home/anna/alt/f?r.md“"));
    // A finished export shows the package in the file manager.
    EXPECT_EQ(dialogs.revealed, std::vector<std::filesystem::path>{destination});
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(ExportViewTest, HiddenSelectionsAreStillExported) {
    store.addSession("local_a", "Archiviert", "/p/a", 3000, /*archived=*/true, "cli-a");
    store.addSession("local_b", "Sichtbar", "/p/b", 2000, false, "cli-b");
    std::vector<std::string> exported;
    auto window =
        makeWindow({}, [&](const std::vector<LocalSession>& sessions, const ExportOptions&,
                           const ClaudeLocations&, const std::filesystem::path&, const RunControl&) {
            for (const auto& s : sessions) {
                exported.push_back(s.sessionId);
            }
            return ExportResult{};
        });
    ExportView* view = window->exportView();
    // Shows archived sessions. The archived one is the newer (3000 against 2000) and therefore
    // becomes row 0.
    view->archivedToggle()->click();
    ASSERT_EQ(view->tableModel()->rowCount(), 2);
    clickCheckbox(view, 0);
    view->archivedToggle()->click(); // hides the selected archived session
    // Matches "Sichtbar" only, which leaves one visible row for the All button.
    QTest::keyClicks(view->filterField(), "sicht");
    ASSERT_EQ(view->tableModel()->rowCount(), 1);
    // Adds local_b. The tick on local_a is hidden but must stay.
    view->allButton()->click();
    EXPECT_EQ(view->state().selected, (keys({"local_a", "local_b"})));

    dialogs.saveAnswers.push_back(store.root() / "x.zip");
    view->table()->setFocus();
    QTest::keyClick(view->table(), Qt::Key_Return); // the main action, from the table
    QTRY_VERIFY(!view->state().busy);
    // Both are exported although only one is visible, in the newest-first order of the list.
    EXPECT_EQ(exported, (std::vector<std::string>{"local_a", "local_b"}));

    view->noneButton()->click();
    EXPECT_TRUE(view->state().selected.empty());
    EXPECT_FALSE(view->exportButton()->isEnabled());
}

TEST_F(ExportViewTest, CancellingTheSavePanelChangesNothing) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    int runs = 0;
    // Takes whatever arguments the export passes, because only the number of calls matters here.
    auto window = makeWindow({}, [&](auto&&...) {
        ++runs;
        return ExportResult{};
    });
    ExportView* view = window->exportView();
    clickCheckbox(view, 0);
    // An empty answer stands for a cancelled save panel.
    dialogs.saveAnswers.push_back(std::nullopt);
    view->exportButton()->click();
    // The panel opens only once the background search is through. Without this wait the checks
    // below would hold simply because nothing had happened yet.
    QTRY_COMPARE(dialogs.proposedSaves.size(), 1u); // after the search for secrets
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(view->state().busy);
    EXPECT_TRUE(view->exportButton()->isEnabled());
    EXPECT_FALSE(view->statusRow()->isVisible());
}

TEST_F(ExportViewTest, AFailingExportShowsTheGermanAlertAndClearsTheStatus) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    auto window =
        makeWindow({},
                   [](const std::vector<LocalSession>&, const ExportOptions&, const ClaudeLocations&,
                      const std::filesystem::path&, const RunControl& control) -> ExportResult {
                       // Puts a progress text into the status first, so that there is something to
                       // clear after the failure.
                       control.report("1/1: Eins");
                       // A TransferError already carries text meant for the user, and the alert
                       // shows it word for word.
                       throw TransferError("ZIP fehlgeschlagen: kein Platz");
                   });
    ExportView* view = window->exportView();
    clickCheckbox(view, 0);
    dialogs.saveAnswers.push_back(store.root() / "x.zip");
    view->exportButton()->click();
    QTRY_VERIFY(!view->state().busy);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Export fehlgeschlagen"));
    EXPECT_EQ(dialogs.alerts[0].message, QStringLiteral("ZIP fehlgeschlagen: kein Platz"));
    // The error is kept in the state only until its alert has been dismissed; left there, it would
    // still count as pending.
    EXPECT_FALSE(view->state().errorText); // dismissed
    EXPECT_EQ(view->state().status, "");
    EXPECT_FALSE(view->statusRow()->isVisible());
    EXPECT_TRUE(dialogs.revealed.empty());
    EXPECT_TRUE(view->exportButton()->isEnabled());
}

TEST_F(ExportViewTest, AFileSystemErrorIsShownInGerman) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    auto window = makeWindow({}, [](auto&&...) -> ExportResult {
        // An error from the standard library, whose own text is English. It has to be translated
        // before it reaches the alert.
        throw std::filesystem::filesystem_error("copy", "/quelle", "/ziel",
                                                std::make_error_code(std::errc::no_space_on_device));
    });
    ExportView* view = window->exportView();
    clickCheckbox(view, 0);
    dialogs.saveAnswers.push_back(store.root() / "x.zip");
    view->exportButton()->click();
    QTRY_VERIFY(!view->state().busy);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    // The expected text comes from the same translation applied to an identical error. The check
    // after it makes sure that the system's English wording has not slipped through.
    EXPECT_EQ(dialogs.alerts[0].message.toStdString(),
              userMessage(std::filesystem::filesystem_error(
                  "copy", "/quelle", "/ziel", std::make_error_code(std::errc::no_space_on_device))));
    EXPECT_FALSE(dialogs.alerts[0].message.contains(QStringLiteral("No space")));
}

TEST_F(ExportViewTest, ReloadKeepsSelectionsOfSessionsThatAreStillThere) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    store.addSession("local_b", "Zwei", "/p/b", 2000, false, "cli-b");
    auto window = makeWindow();
    ExportView* view = window->exportView();
    // Ticks both sessions, so the reload has one tick to keep and one to drop.
    view->allButton()->click();
    // Gone whole: without its transcript it does not come back as a terminal session.
    std::filesystem::remove(store.account() / "local_b.json");
    std::filesystem::remove(store.configDir() / "projects" / "-proj" / "cli-b.jsonl");
    view->reloadButton()->click();
    EXPECT_EQ(view->state().selected, (keys({"local_a"})));
    EXPECT_EQ(view->tableModel()->rowCount(), 1);
    // Here the transcript stays behind, so the conversation may still be listed as a terminal
    // session. The tick belonged to the removed entry and goes with it.
    std::filesystem::remove(store.account() / "local_a.json");
    view->reloadButton()->click();
    EXPECT_TRUE(view->state().selected.empty());
    EXPECT_FALSE(view->exportButton()->isEnabled());
}

TEST_F(ExportViewTest, HeaderClickSortsTheTable) {
    store.addSession("local_a", "Bertha", "/p/a", 3000, false, "cli-a");
    store.addSession("local_b", "Anton", "/p/b", 2000, false, "cli-b");
    store.addSession("local_c", "Undatiert", "/p/c", std::nullopt, false, "cli-c");
    auto window = makeWindow();
    ExportView* view = window->exportView();
    // The undated session is last in the opening order, hence row 2, and shows a dash in place of
    // a date.
    EXPECT_EQ(cell(view, 2, ExportColumn::lastActivity), QStringLiteral("–"));
    QHeaderView* header = view->table()->horizontalHeader();
    // Ten pixels inside the title section, clear of the border, where a press would start resizing
    // the column.
    const int x = header->sectionViewportPosition(1) + 10;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(cell(view, 0, ExportColumn::title), QStringLiteral("Anton"));
    // Besides the rows, the arrow in the header has to show the new column and direction.
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(ExportViewTest, PreselectionIsAppliedEachTimeTheTabIsShown) {
    for (int i = 0; i < 5; ++i) {
        // The dates run from 1000 to 5000, so local_4 is the newest and the first row.
        store.addSession("local_" + std::to_string(i), "S" + std::to_string(i), "/p", 1000.0 * (i + 1), false,
                         "cli-" + std::to_string(i));
    }
    // The variable is passed in through the launch environment; the environment of the test
    // process is not changed.
    auto window = makeWindow(test::launchWith({{"WANDERKISTE_SELECT", "3"}}));
    ExportView* view = window->exportView();
    EXPECT_EQ(view->state().selected, (keys({"local_4", "local_3", "local_2"})));

    view->noneButton()->click();
    // Leaving the tab and coming back has to tick the first three rows again, although None had
    // just cleared them.
    window->showTab(MainTab::importTab);
    window->showTab(MainTab::exportTab);
    EXPECT_EQ(view->state().selected.size(), 3u);
}

TEST_F(ExportViewTest, StartTabFollowsOnlyTheExactWordImport) {
    const std::pair<std::optional<std::string>, MainTab> cases[] = {
        {"import", MainTab::importTab},     {"Import", MainTab::exportTab}, {"", MainTab::exportTab},
        {std::nullopt, MainTab::exportTab}, {"export", MainTab::exportTab},
    };
    for (const auto& [value, tab] : cases) {
        std::map<std::string, std::string> variables;
        // An unset variable is left out of the map, so it stays a different case from one set to
        // the empty string.
        if (value) {
            variables["WANDERKISTE_TAB"] = *value;
        }
        auto window = makeWindow(LaunchEnvironment(variables));
        EXPECT_EQ(window->currentTab(), tab) << value.value_or("<unset>");
    }
}

TEST_F(ExportViewTest, WindowKeepsItsMinimumContentSize) {
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Wanderkiste"));
    EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("Exportieren"));
    EXPECT_EQ(window->tabs()->tabText(1), QStringLiteral("Importieren"));
    EXPECT_FALSE(window->tabs()->tabIcon(0).isNull());
    // Asks for less than the minimum, so the window has to stop at its lower limit. The content is
    // measured, not the frame around it.
    window->resize(400, 300);
    EXPECT_GE(window->centralWidget()->width(), 860);
    EXPECT_GE(window->centralWidget()->height(), 560);
}

} // namespace
} // namespace wk::ui

namespace wk::ui {
namespace {

TEST_F(ExportViewTest, TheRealExportWritesThePackageOrReportsTheFailureInGerman) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a", "-p-a");
    // No exporter is given, so the real one runs and writes to disk.
    auto window = makeWindow();
    ExportView* view = window->exportView();
    clickCheckbox(view, 0);

    const auto written = store.root() / "Paket.zip";
    dialogs.saveAnswers.push_back(written);
    view->exportButton()->click();
    // Real work can take longer than the default wait of the macro, hence the ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!view->state().busy, 10000);
    EXPECT_TRUE(std::filesystem::is_regular_file(written));
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("1 Sitzung exportiert: Paket.zip"));

    // The folder "fehlt" does not exist, so the package cannot be written there. The session is
    // still ticked from the first run, so the button works again at once.
    dialogs.saveAnswers.push_back(store.root() / "fehlt" / "Paket.zip");
    view->exportButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view->state().busy, 10000);
    // Exactly one alert in total: the first run must not have raised any.
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Export fehlgeschlagen"));
    EXPECT_FALSE(dialogs.alerts[0].message.isEmpty());
    // The success message of the first export must not remain beside the failure.
    EXPECT_EQ(view->state().status, "");
}

TEST_F(ExportViewTest, TheKeyboardReachesTheTableAndReturnExportsOnlyOutsideTheSearchField) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    store.addSession("local_b", "Zwei", "/p/b", 2000, false, "cli-b");
    auto window = makeWindow();
    ExportView* view = window->exportView();
    QTableView* table = view->table();

    view->filterField()->setFocus();
    // Ticks both rows so that an export would be possible; otherwise Return in the search field
    // could do nothing anyway and the check would prove little.
    view->allButton()->click();
    QTest::keyClick(view->filterField(), Qt::Key_Return); // ends the search, nothing else
    EXPECT_TRUE(dialogs.proposedSaves.empty());
    view->noneButton()->click();

    // Tabs on from whichever widget has the focus. The limit of ten ends the loop if the table
    // cannot be reached, and the assertion after it then fails.
    for (int i = 0; i < 10 && !table->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_TRUE(table->hasFocus());
    // Reaching the table by keyboard alone has to give it a current row, or Space would have
    // nothing to tick.
    EXPECT_EQ(table->currentIndex().row(), 0);
    QTest::keyClick(table, Qt::Key_Space);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Space);
    QTRY_COMPARE(view->state().selected, keys({"local_a", "local_b"}));
    QTest::keyClick(table, Qt::Key_Space); // unticks the current, second row
    QTRY_COMPARE(view->state().selected, keys({"local_a"}));
    EXPECT_EQ(table->currentIndex().row(), 1); // the place survives the refresh
    // The checkbox column has no text of its own, so a screen reader needs the session's title
    // here.
    EXPECT_EQ(view->tableModel()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Auswählen: Eins"));

    // No save answer was queued for this panel.
    QTest::keyClick(table, Qt::Key_Return); // the save panel, answered with "Abbrechen"
    QTRY_COMPARE(dialogs.proposedSaves.size(), 1u);
    EXPECT_TRUE(table->hasFocus());
}

TEST_F(ExportViewTest, TheSameSessionInTwoAccountsTicksAloneAndIsNamedWhenBothAreTicked) {
    store.addSession("local_a", "Parser bauen", "/p/a", 3000, false, "cli-a");
    // Writes the same session id into a second account. Its date of 2000 against 3000 puts it in
    // row 1.
    test::putSessionEntry(store.account("acct2222", "org33333"), "local_a",
                          {{"title", "Parser bauen"}, {"cwd", "/p/a"}, {"lastActivityAt", 2000}});
    int exports = 0;
    auto window = makeWindow({}, [&](auto&&...) {
        ++exports;
        return ExportResult{};
    });
    ExportView* view = window->exportView();
    ASSERT_EQ(view->tableModel()->rowCount(), 2);
    clickCheckbox(view, 0);
    QTRY_COMPARE(view->state().selected.size(), 1u);
    // Compares the second row's box directly: if ticks went by session id alone, it would be
    // checked as well.
    EXPECT_EQ(view->tableModel()->index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(),
              Qt::Unchecked);

    clickCheckbox(view, 1);
    QTRY_COMPARE(view->state().selected.size(), 2u);
    // The same session from two accounts is refused as soon as the button is clicked, before a
    // save panel opens or an export starts.
    view->exportButton()->click();
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    const QString message = dialogs.alerts[0].message;
    EXPECT_TRUE(message.contains(QStringLiteral("„Parser bauen“"))) << message.toStdString();
    // The two rows share a title, so the alert has to name the accounts for the user to know which
    // tick to remove.
    for (const auto& account : listAccounts(store.locations())) {
        EXPECT_TRUE(message.contains(QString::fromStdString(account.label()))) << message.toStdString();
    }
    EXPECT_TRUE(dialogs.proposedSaves.empty());
    EXPECT_EQ(exports, 0);
}

TEST_F(ExportViewTest, ClosingDuringAnExportAsksAndStopsIt) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    // Atomic because the export's thread writes them while the test's thread reads them.
    std::atomic<bool> running{false}, stopped{false};
    auto window =
        makeWindow({},
                   [&](const std::vector<LocalSession>&, const ExportOptions&, const ClaudeLocations&,
                       const std::filesystem::path&, const RunControl& control) -> ExportResult {
                       running = true;
                       // Works until it is told to stop, as a long export would, and so keeps the
                       // view busy for as long as the test needs.
                       while (!control.shouldStop()) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                       stopped = true;
                       // Stopping is reported by its own exception, which must end in a status
                       // text and not in an alert.
                       throw ExportStopped();
                   });
    ExportView* view = window->exportView();
    view->allButton()->click();
    dialogs.saveAnswers.push_back(store.root() / "x.zip");
    view->exportButton()->click();
    QTRY_VERIFY(running); // past the search for secrets, the package is being written
    ASSERT_TRUE(view->state().busy);
    EXPECT_TRUE(view->statusRow()->findChild<QPushButton*>()->isVisible()); // "Stoppen"

    // The window stays open while the export runs and asks first; the answer is given later
    // through pendingAnswer.
    window->close();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, QStringLiteral("Export läuft noch …"));
    EXPECT_EQ(dialogs.questions[0].buttons,
              (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Export stoppen und schließen")}));
    dialogs.pendingAnswer(0); // "Abbrechen": the export goes on, the window stays
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view->state().busy);

    // The first question was answered, so a new request to close has to ask again.
    window->close();
    ASSERT_EQ(dialogs.questions.size(), 2u);
    // Button 1 stops the export and closes. The window goes away only after the work has ended, so
    // stopped must already be true once it is hidden.
    dialogs.pendingAnswer(1);
    QTRY_VERIFY(!window->isVisible());
    EXPECT_TRUE(stopped);
    EXPECT_EQ(view->state().status, kExportStoppedText);
    EXPECT_TRUE(dialogs.alerts.empty());
}

// The export ends on its own while the close question is open: the question goes (its text no longer
// holds), the result is shown, and the window closes at the next request without asking.
TEST_F(ExportViewTest, TheCloseQuestionGoesWhenTheWorkEndsMeanwhile) {
    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    // release lets the test decide when the export ends, so that this happens while the question
    // is open.
    std::atomic<bool> running{false}, release{false};
    auto window =
        makeWindow({},
                   [&](const std::vector<LocalSession>&, const ExportOptions&, const ClaudeLocations&,
                       const std::filesystem::path&, const RunControl&) -> ExportResult {
                       running = true;
                       while (!release) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                       return ExportResult{};
                   });
    ExportView* view = window->exportView();
    view->allButton()->click();
    dialogs.saveAnswers.push_back(store.root() / "x.zip");
    view->exportButton()->click();
    QTRY_VERIFY(running);
    window->close();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    // Still set, so the question is open and waiting for an answer.
    ASSERT_TRUE(dialogs.pendingAnswer);

    release = true;
    // The view notices the end of the work through the event loop and takes the question back. The
    // window stays, because nobody has agreed to close it.
    QTRY_COMPARE(dialogs.withdrawn, 1);
    EXPECT_FALSE(dialogs.pendingAnswer);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(view->isWorking());
    window->close();
    // Still one question in total: with no work running, the second request closes the window
    // straight away.
    EXPECT_EQ(dialogs.questions.size(), 1u);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ExportViewTest, WithoutDownloadsFolderOrFileManagerThePanelStartsHomeAndTheStatusSaysWhere) {
    const test::TempDir home;
    // Kept so that both variables can be put back before the window is made.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Both variables point into the temporary folder, so the download folder configured on the
    // machine cannot influence the result.
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.path() / ".config").string()));
    // Without a Downloads folder the panel starts in the home folder itself; once the folder
    // exists, it is preferred.
    EXPECT_EQ(panelStartFolder(home.path()), home.path());
    std::filesystem::create_directories(home.path() / "Downloads");
    EXPECT_EQ(panelStartFolder(home.path()), home.path() / "Downloads");
    // The home the app works on decides, not the process's.
    const test::TempDir other;
    // At this point the process's home has a Downloads folder and this one has none, so a mix-up
    // of the two would show.
    EXPECT_EQ(panelStartFolder(other.path()), other.path());
    std::filesystem::create_directories(other.path() / "Downloads");
    EXPECT_EQ(panelStartFolder(other.path()), other.path() / "Downloads");
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);

    store.addSession("local_a", "Eins", "/p/a", 3000, false, "cli-a");
    auto window = makeWindow({}, [&](auto&&...) { return ExportResult{}; });
    ExportView* view = window->exportView();
    view->allButton()->click();
    // The file manager cannot be opened, so the status has to name the folder instead. The fake
    // export writes nothing, so "ziel" need not exist.
    dialogs.fileManagerWorks = false;
    dialogs.saveAnswers.push_back(store.root() / "ziel" / "x.zip");
    view->exportButton()->click();
    QTRY_VERIFY(!view->state().busy);
    EXPECT_TRUE(
        view->statusLabel()->text().contains(QString::fromStdString((store.root() / "ziel").string())))
        << view->statusLabel()->text().toStdString();
}

// A quoted path gets its own line by turning the spaces around the quotes into line breaks. The
// space inside "/tmp/a b" must not split the path, a full stop directly after the quote stays with
// it, and a quoted name that is no path, such as local_a, is left in the sentence.
TEST(AlertTexts, QuotedPathsStandOnTheirOwnLines) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Die Datei „/tmp/a b/x.zip“ fehlt.", "Die Datei\n„/tmp/a b/x.zip“\nfehlt."},
        {"Nicht lesbar: „/tmp/x.zip“.", "Nicht lesbar:\n„/tmp/x.zip“."},
        {"Sitzung „local_a“ nicht gefunden.", "Sitzung „local_a“ nicht gefunden."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathsOnOwnLines(QString::fromUtf8(c.message)).toStdString(), c.shown) << c.message;
    }
}

// A session whose transcript holds a key shows a shield with the count and kinds; the export asks
// before it writes and does what the answer says: mask, encrypt (with a passphrase asked for last),
// go on, or nothing at all.
TEST_F(ExportViewTest, PossibleSecretsAreShownPerSessionAndAskedAboutBeforeWriting) {
    store.addSession("local_key", "Mit Schlüssel", "/p/a", 3000, false, "cli-key");
    // Puts a transcript that contains a key in the place of the session's own, under the same
    // transcript id.
    test::putTranscript(store.configDir(), "-proj", "cli-key",
                        "{\"type\":\"user\",\"cwd\":\"/p/a\",\"message\":\"export AWS_ACCESS_KEY_ID=AKIA"
                        "IOSFODNN7EXAMPLE\"}\n");
    store.addSession("local_clean", "Ohne", "/p/b", 2000, false, "cli-clean");
    std::vector<ExportCall> calls;
    auto window = makeWindow({}, [&](const std::vector<LocalSession>&, const ExportOptions& options,
                                     const ClaudeLocations&, const std::filesystem::path& destination,
                                     const RunControl&) {
        calls.push_back({{}, options, destination});
        return ExportResult{};
    });
    ExportView* view = window->exportView();
    // The search runs in the background after the window opens, and its result is empty until it
    // has finished.
    QTRY_VERIFY(view->state().secrets.has_value());
    EXPECT_EQ(cell(view, 0, ExportColumn::secrets), QStringLiteral("1"));
    EXPECT_EQ(view->tableModel()->index(0, static_cast<int>(ExportColumn::secrets)).data(Qt::ToolTipRole),
              QStringLiteral("Mögliche Geheimnisse: 1 API-Schlüssel"));
    EXPECT_FALSE(view->tableModel()
                     ->index(0, static_cast<int>(ExportColumn::secrets))
                     .data(Qt::DecorationRole)
                     .isNull());
    // A session without findings shows an empty cell, not a zero.
    EXPECT_EQ(cell(view, 1, ExportColumn::secrets), QString());

    // Ticks both sessions, but the question below may count only the one with a finding.
    view->allButton()->click();
    // A null proposedEnd means that no save panel is expected. In the third case nothing is
    // written, yet encrypted is true: cancelling the passphrase leaves the encryption option on.
    const struct {
        SecretsChoice answer;
        std::optional<std::string> passphrase;
        bool written;
        bool masked;
        bool encrypted;
        const char* proposedEnd;
    } cases[] = {
        {SecretsChoice::cancel, {}, false, false, false, nullptr},
        {SecretsChoice::goOn, {}, true, false, false, ".zip"},
        {SecretsChoice::encrypt, std::nullopt, false, false, true, ".zip.age"}, // passphrase cancelled
        {SecretsChoice::encrypt, "Kiste mit Schloss und Riegel", true, false, true, ".zip.age"},
        {SecretsChoice::mask, {}, true, true, false, ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Earlier cases leave these options on, and an export that is already protected would not
        // ask the question this loop waits for.
        view->encryptToggle()->setChecked(false);
        view->maskToggle()->setChecked(false);
        calls.clear();
        dialogs.questions.clear();
        dialogs.proposedSaves.clear();
        dialogs.passphraseDialogs.clear();
        // The answer is given as a button number, so the order of the SecretsChoice values has to
        // match the order of the buttons.
        dialogs.questionAnswers = {static_cast<int>(c.answer)};
        // Assigned, not appended, so an answer that an earlier case did not use cannot leak into
        // this one. After a cancel at the question this one stays unused.
        dialogs.saveAnswers = {store.root() / (std::string("paket") + (c.proposedEnd ? c.proposedEnd : ""))};
        dialogs.passphraseAnswers = {c.passphrase};
        view->exportButton()->click();
        QTRY_COMPARE(dialogs.questions.size(), 1u);
        EXPECT_EQ(dialogs.questions[0].title, QStringLiteral("Mögliche Geheimnisse"));
        EXPECT_TRUE(dialogs.questions[0].message.startsWith(
            QStringLiteral("1 Sitzung enthält mögliche Geheimnisse: 1 API-Schlüssel.")))
            << dialogs.questions[0].message.toStdString();
        // The answer leads on to further dialogs and perhaps a write; only when the view is idle
        // again are the counts below final.
        QTRY_VERIFY(!view->state().busy);
        EXPECT_EQ(calls.size(), c.written ? 1u : 0u);
        EXPECT_EQ(view->maskToggle()->isChecked(), c.masked);
        EXPECT_EQ(view->encryptToggle()->isChecked(), c.encrypted);
        EXPECT_EQ(dialogs.proposedSaves.size(), c.proposedEnd ? 1u : 0u);
        // The first proposal may be read only if a panel was opened at all.
        if (c.proposedEnd) {
            EXPECT_TRUE(dialogs.proposedSaves[0].string().ends_with(c.proposedEnd))
                << dialogs.proposedSaves[0];
        }
        // Encrypting asks once for a new passphrase; the other answers must not ask for one.
        EXPECT_EQ(dialogs.passphraseDialogs,
                  c.encrypted ? std::vector<std::string>{"neu"} : std::vector<std::string>{});
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].options.maskSecrets, c.masked);
            EXPECT_EQ(calls[0].options.encryptTo.has_value(), c.encrypted);
            // The passphrase can be dereferenced here: the case without one writes nothing and so
            // never gets this far.
            if (c.encrypted) {
                EXPECT_EQ(calls[0].options.encryptTo->passphrase, *c.passphrase);
            }
        }
    }

    // Protected already: no question.
    dialogs.questions.clear();
    // With masking already chosen the export goes straight to the save panel, so no answer to a
    // question is queued.
    view->maskToggle()->setChecked(true);
    dialogs.saveAnswers = {store.root() / "maskiert.zip"};
    calls.clear();
    view->exportButton()->click();
    QTRY_COMPARE(calls.size(), 1u);
    EXPECT_TRUE(dialogs.questions.empty());
}

} // namespace
} // namespace wk::ui
