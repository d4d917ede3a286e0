/*
 * Drives the import tab through its real widgets and checks both what the user would see and what
 * lands on disk. The fixture writes a small package, builds a main window around scripted dialogs
 * and a fake desktop app, and gives the test bodies helpers to open the package and read table
 * cells. Answers to dialogs are mostly queued before the click that raises the dialog, and the
 * alerts and questions shown are then read from lists that grow during a test. Loading, importing
 * and undoing finish after the click returns, so tests let the event loop run until the state or
 * the number of alerts changes. Checks that follow a click without a wait rely on the view
 * changing its state during the click itself.
 */
#include "ui/ImportView.h"

#include <atomic>
#include <thread>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "core/TransferError.h"
#include "export/ExportPackage.h"
#include "import/ImportChoices.h"
#include "import/PathRewrite.h"
#include "ui/ImportTableModel.h"
#include "ui/MainWindow.h"
#include "ui/PathRulesEditor.h"
#include "ui/Widgets.h"

namespace wk::ui {
namespace {

using test::DemoStore;
using test::ScriptedDialogs;

// A desktop app that runs until asked to quit, and then quits or not.
class FakeDesktopApp : public DesktopAppControl {
  public:
    // The flags are atomic so that a test can change them while another thread reads them, without
    // a data race.
    std::atomic<bool> running{true};
    std::atomic<bool> quitsWhenAsked{true};
    std::atomic<int> requests{0};

    std::vector<Instance> runningInstances() override {
        // One instance or none: whoever polls this list finds it empty as soon as running turns
        // false.
        return running ? std::vector<Instance>{Instance{4242}} : std::vector<Instance>{};
    }
    // Counts the request before deciding, so a refused request shows up in requests as well. When
    // the app gives in, running changes at once and the next call of runningInstances returns an
    // empty list.
    void requestQuit(const Instance&) override {
        ++requests;
        if (quitsWhenAsked) {
            running = false;
        }
    }
};

// Writes a package of two sessions from a source machine whose home is /Users/anna; with a
// passphrase, encrypted.
std::filesystem::path writePackage(const std::filesystem::path& dir, const std::string& passphrase = {}) {
    // The source machine gets folders of its own under dir, apart from the account folder the
    // sessions are imported to, so both sessions start out as new to the target.
    const auto app = dir / "quelle-app";
    const auto config = dir / "quelle-config";
    for (const auto& [id, title] :
         {std::pair{"local_eins", "Erste Sitzung"}, std::pair{"local_zwei", "Zweite"}}) {
        // The cliSessionId ties an entry to its transcript: local_eins names cli-local_eins, and
        // the transcript below is stored under that same id. If the two differed, the exported
        // session would have no matching transcript.
        const std::string cli = "cli-" + std::string(id);
        test::putSessionEntry(test::accountFolder(app, "acct1111", "org22222"), id,
                              {{"title", title},
                               {"cwd", "/Users/anna/app"},
                               {"lastActivityAt", 1700000000000},
                               {"cliSessionId", cli}});
        // The project folder's name is the session's cwd with the slashes turned into dashes, and
        // the transcript repeats the cwd in its JSON, so there is a path inside the file for the
        // import to rewrite.
        test::putTranscript(config, "-Users-anna-app", cli, "{\"cwd\":\"/Users/anna/app\"}\n");
    }
    // The home given here need not exist on this machine. It is the path the tests later find in
    // the summary line and as the source side of the first rule.
    const ClaudeLocations source{app, config, "/Users/anna"};
    // The two file names matter to the tests: one is compared with the file label, the other with
    // the name shown when the passphrase is asked for.
    const auto zip = dir / (passphrase.empty() ? "Paket.zip" : "Paket.zip.age");
    ExportOptions options;
    // An empty passphrase leaves encryptTo unset, which gives a plain ZIP. Otherwise emplace
    // creates the settings in place and the reference fills them in.
    if (!passphrase.empty()) {
        AgeEncryptTo& to = options.encryptTo.emplace();
        to.passphrase = passphrase;
        to.workFactor = 10; // quick to open
    }
    exportPackage(loadSessions(source), options, source, zip);
    return zip;
}

// GoogleTest builds a fresh fixture for each test, so no answers, alerts or imported files carry
// over. Windows are locals of the test bodies and are gone before the members here are destroyed,
// which matters because they hold a plain pointer to dialogs.
class ImportViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // everything else.
        test::testApp();
        // The target machine's account, where the sessions are imported to.
        std::filesystem::create_directories(store.account());
        zip = writePackage(store.root());
    }

    // Without arguments the window starts on the import tab and runs the real import, which writes
    // files. A test passes its own importer when it has to decide how long the import takes or how
    // it ends.
    std::unique_ptr<MainWindow>
    makeWindow(std::map<std::string, std::string> variables = {{"WANDERKISTE_TAB", "import"}},
               ImportFunction importer = {}) {
        auto window = std::make_unique<MainWindow>(UiServices{&dialogs,
                                                              test::launchWith(std::move(variables)),
                                                              {},
                                                              desktopApp,
                                                              store.locations(),
                                                              std::move(importer)});
        // A one-millisecond schedule lets tests in which the app refuses to quit reach the failure
        // alert quickly. A test that wants to look at the waiting state sets a longer one
        // afterwards.
        window->importView()->setQuitSchedule(QuitSchedule{std::chrono::milliseconds(1), 3, {}});
        window->show();
        return window;
    }

    // Opens the package through the open panel and waits until it is loaded.
    void open(ImportView* view) {
        // The answer has to be queued before the click, because the open panel is asked while the
        // click is handled. Meant for a view without a package: with one already loaded, the wait
        // below could end before the new file is read.
        dialogs.openAnswers.push_back(zip);
        view->openButton()->click();
        // The ten seconds are an upper limit, as the wait ends once the condition holds.
        // ASSERT_TRUE returns from the function it stands in, which is why this helper returns
        // void.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().package != nullptr; }, 10000));
    }

    // Reads the text as the table displays it, so a test sees the effect of rules, ticks and
    // switches together rather than the state behind them.
    static QString cell(ImportView* view, int row, ImportColumn column) {
        return view->tableModel()->index(row, static_cast<int>(column)).data().toString();
    }

    // The place where an import into the fixture's first account puts a session's entry. Tests
    // take its existence as proof that the import happened, and its absence as proof that it was
    // undone or did not start.
    std::filesystem::path importedEntry(const std::string& id) const {
        return store.account() / (id + ".json");
    }

    // Declared first, so it is built before the other members and destroyed after them.
    DemoStore store;
    std::filesystem::path zip;
    ScriptedDialogs dialogs;
    // Shared with the window, while the test keeps the concrete type so that it can change the
    // flags in the middle of a run.
    std::shared_ptr<FakeDesktopApp> desktopApp = std::make_shared<FakeDesktopApp>();
};

TEST_F(ImportViewTest, OpenEditARuleAndImport) {
    // The fake app runs by default, and an import would then begin with the quit question.
    // Switching it off keeps this test to the plain course of events.
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    EXPECT_TRUE(view->showsDropZone());
    open(view);

    EXPECT_FALSE(view->showsDropZone());
    EXPECT_EQ(view->fileNameLabel()->text(), QStringLiteral("Paket.zip"));
    // Compares just the beginning, because the creation time that follows differs from run to run.
    EXPECT_TRUE(view->summaryLabel()->text().startsWith(
        QStringLiteral("2 Sitzungen von Linux (/Users/anna), erstellt ")));
    ASSERT_EQ(view->tableModel()->rowCount(), 2);
    // Both sessions are ticked from the start, since neither exists in the target account yet.
    EXPECT_EQ(view->state().selected.size(), 2u);
    const std::string home = (store.root() / "home").string();
    // The first rule leads from the source home to this machine's home, so the app folder below
    // the one becomes the app folder below the other without any editing.
    EXPECT_EQ(cell(view, 0, ImportColumn::folder).toStdString(), home + "/app");
    EXPECT_FALSE(view->accountRow()->isVisible()); // one account: no picker
    EXPECT_FALSE(view->noAccountLabel()->isVisible());

    // Each keystroke in a rule updates the table.
    QLineEdit* to = view->rulesEditor()->toField(0);
    // Selecting the old target first makes the typed text replace it. Otherwise "/srv" would be
    // inserted into the existing path.
    to->selectAll();
    QTest::keyClicks(to, "/srv");
    EXPECT_EQ(cell(view, 0, ImportColumn::folder), QStringLiteral("/srv/app"));
    // Deleting one character turns /srv into /sr and the cell into /sr/app. The field still has
    // the focus, so this shows that the table does not wait for the edit to be finished.
    QTest::keyClick(to, Qt::Key_Backspace);
    EXPECT_EQ(cell(view, 0, ImportColumn::folder), QStringLiteral("/sr/app"));

    view->importButton()->click();
    // The click returns while the import is still going on. The alert is the sign that it has
    // ended and that the files can be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import abgeschlossen"));
    EXPECT_EQ(dialogs.alertKinds[0], AlertKind::result);
    // Takes the first line of the message alone. The closing hint is compared separately, so
    // details between the two may change without breaking this test.
    EXPECT_EQ(dialogs.alerts[0].message.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("2 Sitzungen importiert."));
    EXPECT_TRUE(dialogs.alerts[0].message.endsWith(
        QStringLiteral("\n\nClaude jetzt (neu) öffnen, die Sitzungen erscheinen in der Seitenleiste.")));
    EXPECT_TRUE(dialogs.questions.empty()); // the desktop app was not running
    EXPECT_TRUE(std::filesystem::exists(importedEntry("local_eins")));
    EXPECT_NE(view->state().job, ImportJob::importing);
    EXPECT_FALSE(view->progressRow()->isVisible());
    // The imported sessions now count as present, with nothing new in the package, and are unticked.
    EXPECT_EQ(cell(view, 0, ImportColumn::status), QStringLiteral("unverändert"));
    EXPECT_TRUE(view->state().selected.empty());
    // The status follows the tick and the overwrite switch: only a ticked row is overwritten.
    view->overwriteToggle()->click();
    EXPECT_EQ(cell(view, 0, ImportColumn::status), QStringLiteral("unverändert"));
    view->tableModel()->setData(view->tableModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    // QTRY_COMPARE runs the event loop and tries again for a while, so a status that is refreshed
    // shortly after the tick still passes.
    QTRY_COMPARE(cell(view, 0, ImportColumn::status), QStringLiteral("wird überschrieben"));
}

// The import's alert offers to undo it; it and the tab's button undo only after asking, and the
// button is there only while an import can be undone.
TEST_F(ImportViewTest, TheLastImportCanBeUndoneFromTheAlertOrTheButton) {
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    EXPECT_FALSE(view->undoButton()->isVisible());

    dialogs.actionAnswers.push_back(true); // "Rückgängig machen" in the import's alert
    dialogs.questionAnswers.push_back(1);  // and confirmed
    view->importButton()->click();
    // Two alerts are expected from one click: the import's own, and the one for the undo that was
    // accepted from it. The counts further down build on this, as the list is not emptied in this
    // test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 2; }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import abgeschlossen"));
    EXPECT_EQ(dialogs.alerts[0].buttons,
              (QStringList{QStringLiteral("OK"), QStringLiteral("Rückgängig machen")}));
    EXPECT_EQ(dialogs.alerts[1].title, QStringLiteral("Import rückgängig gemacht"));
    ASSERT_EQ(dialogs.questions.size(), 1u);
    // The entry did not exist before the import, so undoing it removes the file rather than
    // bringing back an older one.
    EXPECT_FALSE(std::filesystem::exists(importedEntry("local_eins")));
    EXPECT_FALSE(view->undoButton()->isVisible());

    // Imported again, then undone through the button, which asks first.
    view->importButton()->click();
    // No action answer is queued this time, so the alert's offer to undo is not taken and the
    // import stays in place for the button to undo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 3; }, 10000));
    ASSERT_TRUE(std::filesystem::exists(importedEntry("local_eins")));
    EXPECT_TRUE(view->undoButton()->isVisible());
    dialogs.questionAnswers.push_back(0); // "Abbrechen"
    view->undoButton()->click();
    // The question is asked during the click, so its count can be checked without waiting.
    // Cancelling leaves the file and a second click can ask again.
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(dialogs.questions[1].message.contains(QStringLiteral("(2 Sitzungen)")));
    EXPECT_TRUE(std::filesystem::exists(importedEntry("local_eins")));
    dialogs.questionAnswers.push_back(1); // "Rückgängig machen"
    view->undoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 4; }, 10000));
    EXPECT_EQ(dialogs.alerts[3].title, QStringLiteral("Import rückgängig gemacht"));
    EXPECT_FALSE(std::filesystem::exists(importedEntry("local_eins")));

    // While Claude runs, undo offers to quit it, as the import does.
    view->importButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 5; }, 10000));
    // Switched on after the import has finished. Any earlier, the import itself would have asked
    // the quit question and used up an answer meant for the undo.
    desktopApp->running = true;
    dialogs.questionAnswers.push_back(1); // "Rückgängig machen"
    dialogs.questionAnswers.push_back(1); // "Trotzdem rückgängig machen"
    view->undoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 6; }, 10000));
    // One question from the alert's undo, two from the button (cancelled, then confirmed) and two
    // in this round make five. Index 4 is therefore the question about the running app, which
    // follows the confirmation.
    ASSERT_EQ(dialogs.questions.size(), 5u);
    EXPECT_EQ(dialogs.questions[4].title, QStringLiteral("Claude läuft noch"));
    // The first button would quit the app. The queued answer 1 takes the second one, so the undo
    // goes ahead while the app still runs.
    EXPECT_EQ(dialogs.questions[4].buttons.front(), QStringLiteral("Claude beenden und rückgängig machen"));
    EXPECT_EQ(dialogs.alerts[5].title, QStringLiteral("Import rückgängig gemacht"));
    EXPECT_FALSE(std::filesystem::exists(importedEntry("local_eins")));
}

TEST_F(ImportViewTest, AFileThatIsNoPackageShowsTheAlertAndKeepsTheLoadedOne) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    const auto bogus = store.root() / "kein-paket.zip";
    // The name ends in .zip but the content is plain text, so the failure has to come from reading
    // the file and not from its name.
    test::put(bogus, "das ist kein ZIP");

    dialogs.openAnswers.push_back(bogus);
    view->openButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import fehlgeschlagen"));
    EXPECT_FALSE(dialogs.alerts[0].message.isEmpty());
    // With nothing loaded before, a failed opening leaves the drop zone in place.
    EXPECT_TRUE(view->showsDropZone());

    open(view);
    // This time a package is loaded, and the second failure must leave it alone: the view may
    // replace its package only once the new file has been read successfully.
    dialogs.openAnswers.push_back(bogus);
    view->otherFileButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 2; }, 10000));
    EXPECT_EQ(view->state().package->zip, zip);
    EXPECT_FALSE(view->showsDropZone());
}

TEST_F(ImportViewTest, OnlyTheFirstDroppedFileIsOpened) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    // A drop without any file is refused, which the return value tells the caller.
    EXPECT_FALSE(view->handleDrop({}));
    // This file is never created. Had the view tried to open it as well, an alert would have
    // appeared, so the empty alert list at the end covers the second file too.
    const auto other = store.root() / "anderes.zip";
    EXPECT_TRUE(view->handleDrop({QUrl::fromLocalFile(QString::fromStdString(zip.string())),
                                  QUrl::fromLocalFile(QString::fromStdString(other.string()))}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().package != nullptr; }, 10000));
    EXPECT_EQ(view->state().package->zip, zip);
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(ImportViewTest, QuitQuestionButtonsDoWhatTheySay) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);

    // "Abbrechen": nothing happens.
    dialogs.questionAnswers.push_back(2);
    // Answers are button indexes in the order checked below: 0 quits the app and imports, 1
    // imports anyway, 2 cancels.
    view->importButton()->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, QStringLiteral("Claude läuft noch"));
    EXPECT_EQ(dialogs.questions[0].buttons,
              (QStringList{QStringLiteral("Claude beenden und importieren"),
                           QStringLiteral("Trotzdem importieren"), QStringLiteral("Abbrechen")}));
    // The request to ask must be cleared once it is answered, or the same question could come up
    // again at the next refresh.
    EXPECT_FALSE(view->state().askQuitClaude);
    EXPECT_NE(view->state().job, ImportJob::importing);
    EXPECT_EQ(desktopApp->requests, 0);

    // "Claude beenden und importieren" with an app that does not quit: the failure alert, no import.
    desktopApp->quitsWhenAsked = false;
    dialogs.questionAnswers.push_back(0);
    view->importButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import fehlgeschlagen"));
    EXPECT_EQ(
        dialogs.alerts[0].message,
        QStringLiteral(
            "Claude ließ sich nicht beenden. Bitte Claude von Hand beenden und dann erneut importieren."));
    // The view asks once and then waits for the app to go, rather than repeating the request while
    // it waits.
    EXPECT_EQ(desktopApp->requests, 1);
    EXPECT_FALSE(std::filesystem::exists(importedEntry("local_eins")));

    // "Trotzdem importieren": imports while the app runs.
    dialogs.questionAnswers.push_back(1);
    view->importButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 2; }, 10000));
    EXPECT_EQ(dialogs.alerts[1].title, QStringLiteral("Import abgeschlossen"));
    // The app still refuses to quit at this point, so the file proves that the import went ahead
    // beside it.
    EXPECT_TRUE(std::filesystem::exists(importedEntry("local_eins")));
}

TEST_F(ImportViewTest, QuittingTheDesktopAppThenImports) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    dialogs.questionAnswers.push_back(0);
    // A single click covers both steps: the app is asked to quit, and once it has gone the import
    // starts by itself without a second press of the button.
    view->importButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import abgeschlossen"));
    EXPECT_FALSE(desktopApp->running);
    EXPECT_TRUE(std::filesystem::exists(importedEntry("local_zwei")));
}

TEST_F(ImportViewTest, ASecondImportWhileOneRunsStartsNothing) {
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    view->importButton()->click();
    // The job is set during the click, before any event is processed, so these checks need no
    // wait. The same early change is what turns away the two calls below.
    ASSERT_EQ(view->state().job, ImportJob::importing);
    EXPECT_FALSE(view->importButton()->isEnabled());
    EXPECT_TRUE(view->progressRow()->isVisible());
    view->startImport(); // the quit wait ending while an import runs
    view->requestImport();
    // Waits for both conditions, because the job ending and the alert appearing need not fall into
    // the same moment.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->state().job != ImportJob::importing && !dialogs.alerts.empty(); }, 10000));
    // The calls during the import were turned away at once: nothing of theirs is waiting.
    QCoreApplication::processEvents();
    // A second import that had started, or had been queued behind the first, would bring an alert
    // of its own.
    EXPECT_EQ(dialogs.alerts.size(), 1u);
}

TEST_F(ImportViewTest, LaunchPackageOpensWhenTheTabIsShownAndRetriesAfterAFailure) {
    const auto missing = store.root() / "fehlt.zip";
    // Names a package to open but no tab, so the window starts on the export tab and the opening
    // has to wait.
    auto window = makeWindow({{"WANDERKISTE_OPEN", missing.string()}});
    EXPECT_EQ(window->currentTab(), MainTab::exportTab);
    ImportView* view = window->importView();
    EXPECT_FALSE(view->isOpeningPackage()); // nothing happens on the export tab

    window->showTab(MainTab::importTab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 1; }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import fehlgeschlagen"));
    // Leaving the tab and coming back tries the same path again, since the first attempt failed.
    // The second alert is the proof.
    window->showTab(MainTab::exportTab);
    window->showTab(MainTab::importTab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 2; }, 10000));

    // This second window shares the fixture's dialogs, so its alerts would be added to the two
    // already recorded. That is why the count is still expected to be 2 at the end.
    auto loading = makeWindow({{"WANDERKISTE_TAB", "import"}, {"WANDERKISTE_OPEN", zip.string()}});
    EXPECT_TRUE(loading->launchWorkPending());
    EXPECT_TRUE(loading->importView()->progressRow()->isVisible());
    EXPECT_EQ(loading->importView()->progressLabel()->text(), QStringLiteral("Export-Datei wird geöffnet …"));
    // The file is missing, so if this call were carried out it would end in a third alert.
    loading->importView()->loadPackage(missing); // ignored while the first one opens
    ASSERT_TRUE(QTest::qWaitFor([&] { return loading->importView()->state().package != nullptr; }, 10000));
    EXPECT_FALSE(loading->launchWorkPending());
    QCoreApplication::processEvents(); // the ignored opening started nothing that could report later
    EXPECT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_EQ(loading->importView()->state().package->zip, zip);
    EXPECT_FALSE(loading->importView()->progressRow()->isVisible());
}

// A wrong passphrase is asked again with a word on it; cancelling leaves the screen as it was.
TEST_F(ImportViewTest, AnEncryptedPackageAsksForItsPassphraseAgainAfterAWrongOne) {
    const auto locked = writePackage(store.root() / "verschluesselt", "Kiste mit Schloss");
    auto window = makeWindow();
    ImportView* view = window->importView();

    dialogs.openAnswers = {locked};
    // An empty optional stands for cancelling the passphrase dialog, as opposed to entering an
    // empty text.
    dialogs.passphraseAnswers = {std::nullopt};
    view->openButton()->click();
    EXPECT_EQ(dialogs.passphraseDialogs, std::vector<std::string>{"Paket.zip.age"});
    // No wait is needed, because cancelling ends the opening within the click. It counts as the
    // user's choice and raises no alert.
    EXPECT_FALSE(view->isOpeningPackage());
    EXPECT_EQ(view->state().package, nullptr);
    EXPECT_TRUE(dialogs.alerts.empty());

    dialogs.passphraseDialogs.clear();
    dialogs.openAnswers = {locked};
    // The dialog takes these in order: the first is wrong and leads to a second question, the
    // other one fits. The recorded list shows the difference, as the repeated question carries the
    // mark "falsch".
    dialogs.passphraseAnswers = {"falsch", "Kiste mit Schloss"};
    view->openButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state().package != nullptr; }, 10000));
    EXPECT_EQ(dialogs.passphraseDialogs,
              (std::vector<std::string>{"Paket.zip.age", "Paket.zip.age, falsch"}));
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_TRUE(view->state().package->encrypted);
    EXPECT_EQ(view->tableModel()->rowCount(), 2);
}

TEST_F(ImportViewTest, NoAccountFolderDisablesImportAndWarns) {
    // Removes the account folder made in SetUp, and does so before the window exists, so the view
    // finds no account from the beginning.
    std::filesystem::remove_all(store.appDir());
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    EXPECT_TRUE(view->noAccountLabel()->isVisible());
    EXPECT_FALSE(view->accountRow()->isVisible());
    EXPECT_FALSE(view->importButton()->isEnabled());
    // An empty id means that there is no target. The import button depends on having one, even
    // though both sessions could be read from the package.
    EXPECT_EQ(view->state().accountId, "");
}

TEST_F(ImportViewTest, TwoAccountsGiveAPickerThatChangesTheTarget) {
    // The picker is shown once there is a choice, so a second account has to exist before the
    // window is built.
    std::filesystem::create_directories(store.account("zweites", "orgzwei"));
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    ASSERT_TRUE(view->accountRow()->isVisible());
    EXPECT_EQ(view->state().accountId, "acct1111/org22222"); // where the first session came from
    QComboBox* picker = view->accountPicker();
    ASSERT_EQ(picker->count(), 2);
    // Looked up by its account and organisation key, so the test does not depend on the order in
    // which the accounts are listed.
    const int other = picker->findData(QStringLiteral("zweites/orgzwei"));
    picker->setCurrentIndex(other);
    // Qt emits activated when the user picks an entry, not when code sets the index, so the test
    // has to send the signal itself for the view to react.
    emit picker->activated(other);
    EXPECT_EQ(view->state().accountId, "zweites/orgzwei");
}

TEST_F(ImportViewTest, WithoutAnInjectedControlTheRealDesktopAppIsAsked) {
    // The fourth service, the desktop app control, is left null here, so the view has to come up
    // with one of its own.
    MainWindow window(
        UiServices{&dialogs, test::launchWith({{"WANDERKISTE_TAB", "import"}}), {}, {}, store.locations()});
    EXPECT_NE(window.importView()->desktopAppControl(), nullptr);
}

TEST_F(ImportViewTest, FilesDroppedOnAnyPartOfTheScreenReachIt) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    // Text fields accept drops by default in Qt, so rows built later need the same treatment as
    // the first one. The extra row makes the loop below check that as well.
    view->rulesEditor()->addButton()->click(); // a second rule row, built after the first
    ASSERT_NE(view->rulesEditor()->fromField(1), nullptr);
    for (QWidget* child : view->findChildren<QWidget*>()) {
        // A child that accepts drops would take the file itself, and the screen around it would
        // not get to handle the drop.
        EXPECT_FALSE(child->acceptDrops()) << child->metaObject()->className();
    }
}

TEST_F(ImportViewTest, TheLongestStatusTextFitsItsColumn) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    QTableView* table = view->table();
    // Qt's item delegate leaves the focus frame margin plus one pixel on both sides of a cell's
    // text. With a margin of 2 that makes 2 * (2 + 1) = 6 pixels to add to the text width.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    // The texts are measured with the table's own font instead of being brought up in a row, so
    // the check covers states this package does not reach.
    for (const char* text : {"vorhanden, wird übersprungen", "wird überschrieben", "neu"}) {
        EXPECT_GE(table->columnWidth(static_cast<int>(ImportColumn::status)),
                  table->fontMetrics().horizontalAdvance(QString::fromUtf8(text)) + margins)
            << text;
    }
}

TEST_F(ImportViewTest, ReturnDoesWhatTheFocusedControlDoes) {
    desktopApp->running = false;
    auto window = makeWindow();
    window->activateWindow();
    // Keyboard focus exists only in the active window, so the focus checks further down would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ImportView* view = window->importView();
    open(view);
    const QWidget* table = view->table();
    const QWidget* main = view->importButton();

    // These two stand outside the window on purpose: the decision depends on the kind of control
    // that has the focus, and a bare check box and a closed combo box are enough to test that.
    QCheckBox box;
    QComboBox closed;
    closed.addItems({QStringLiteral("a"), QStringLiteral("b")});
    // A text field gives up the focus, a button presses itself, and the table or the main button
    // starts the import. The table's viewport counts as the table. Other controls, and having no
    // focus at all, lead to nothing.
    const std::pair<const QWidget*, ReturnKey> cases[] = {
        {view->rulesEditor()->fromField(0), ReturnKey::leaveToFocus},
        {view->rulesEditor()->addButton(), ReturnKey::pressFocused},
        {view->otherFileButton(), ReturnKey::pressFocused},
        {view->rulesEditor()->removeButton(0), ReturnKey::pressFocused},
        {view->allButton(), ReturnKey::pressFocused},
        {main, ReturnKey::mainAction},
        {table, ReturnKey::mainAction},
        {view->table()->viewport(), ReturnKey::mainAction},
        {&box, ReturnKey::nothing},
        {&closed, ReturnKey::nothing},
        {nullptr, ReturnKey::nothing},
    };
    for (const auto& [focus, action] : cases) {
        EXPECT_EQ(returnKeyAction(focus, table, main), action)
            << (focus ? focus->metaObject()->className() : "none");
    }

    // Through the window: Return on "Regel hinzufügen" adds a rule and imports nothing.
    view->rulesEditor()->addButton()->setFocus();
    // The same decision, now with a real key press going through the window, which shows that the
    // key is not handled twice: one rule is added, giving two, and no import begins.
    QTest::keyClick(view->rulesEditor()->addButton(), Qt::Key_Return);
    QTRY_COMPARE(view->state().rules.size(), 2u);
    // The new, empty row takes the focus.
    QTRY_COMPARE(QApplication::focusWidget(), view->rulesEditor()->fromField(1));
    // An import would have started on the key press itself.
    QCoreApplication::processEvents();
    EXPECT_NE(view->state().job, ImportJob::importing);
    EXPECT_TRUE(dialogs.alerts.empty());
}

// The keys people know from other programs: Ctrl+O opens a package from the export tab too, Ctrl+F
// goes to the export's search, Ctrl+W closes the window.
TEST_F(ImportViewTest, ShortcutsOpenFindAndClose) {
    // Without any launch variables the window opens on the export tab, which is the point here:
    // Ctrl+O has to work from there.
    auto window = makeWindow({});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_EQ(window->currentTab(), MainTab::exportTab);

    dialogs.openAnswers.push_back(zip);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    // The tab changes during the key press, while the package arrives later and needs the wait
    // below.
    EXPECT_EQ(window->currentTab(), MainTab::importTab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->importView()->state().package != nullptr; }, 10000));

    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(window->currentTab(), MainTab::exportTab);
    EXPECT_TRUE(window->exportView()->filterField()->hasFocus());

    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ImportViewTest, ReturnImportsOnlyOutsideTextFieldsAndOpenLists) {
    // The second account makes the picker visible, which the last part of this test needs in order
    // to open its list.
    std::filesystem::create_directories(store.account("zweites", "orgzwei"));
    desktopApp->running = false;
    auto window = makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ImportView* view = window->importView();
    open(view);

    QLineEdit* from = view->rulesEditor()->fromField(0);
    from->setFocus();
    // Return in a rule field just leaves the field. Someone finishing a path would otherwise set
    // off the import by accident.
    QTest::keyClick(from, Qt::Key_Return);
    QCoreApplication::processEvents(); // an import would have started on the key press itself
    EXPECT_NE(view->state().job, ImportJob::importing);
    EXPECT_TRUE(dialogs.alerts.empty());

    view->table()->setFocus();
    ASSERT_TRUE(view->table()->hasFocus());
    QTest::keyClick(view->table(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import abgeschlossen"));
    EXPECT_TRUE(view->table()->hasFocus());
    // When the import ends, the focus must not jump into a rule field and select its text, because
    // the next key press would then replace the path.
    for (QLineEdit* field : view->findChildren<QLineEdit*>()) {
        EXPECT_FALSE(field->hasSelectedText());
    }

    QComboBox* picker = view->accountPicker();
    picker->setFocus();
    picker->showPopup();
    // The key goes to the open list and not to the combo box itself, as it would for a user. The
    // list uses it up, so it must not reach the window and start a second import.
    QTest::keyClick(picker->view(), Qt::Key_Return); // takes the choice
    QCoreApplication::processEvents();
    EXPECT_NE(view->state().job, ImportJob::importing);
    EXPECT_EQ(dialogs.alerts.size(), 1u);
}

TEST_F(ImportViewTest, AnAccountSwitchRedoesThePreselectionAndANewAccountClearsTheWarning) {
    const auto second = store.account("zweites", "orgzwei");
    // The second account already knows one of the package's two sessions. This has no effect on
    // the preselection yet, because the first account is the target when the package opens.
    test::putSessionEntry(second, "local_eins", {{"title", "schon da"}});
    desktopApp->running = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    EXPECT_EQ(view->state().selected, (std::set<std::string>{"local_eins", "local_zwei"}));
    // The second account's session has the package's transcript already.
    const ImportPlan plan = makeImportPlan(view->state());
    // The transcripts are read from the package's folder below, so they have to be unpacked there
    // first.
    view->state().package->unpackAll();
    for (const auto& session : view->state().package->manifest.sessions) {
        // For the other session this yields an empty list, so nothing is written for it. Both
        // branches produce a temporary vector, which the range-based loop keeps alive until it
        // ends.
        for (const auto& t :
             session.sessionId == "local_eins" ? session.transcripts : std::vector<ManifestTranscript>{}) {
            const std::string name = t.cliSessionId + ".jsonl";
            // The content passes through the same path rewriting as in an import, so the file
            // equals what the import would write. An unrewritten copy would still hold the source
            // machine's paths and look like a different version.
            test::put(plan.projectsDir / projectDirFor(plan, t.projectKey) / name,
                      rewriteJsonPaths(
                          test::slurp(view->state().package->folder / "projects" / t.projectKey / name),
                          plan.mapper));
        }
    }
    QComboBox* picker = view->accountPicker();
    const int other = picker->findData(QStringLiteral("zweites/orgzwei"));
    picker->setCurrentIndex(other);
    emit picker->activated(other);
    // local_eins is now present in the target with nothing new to bring, so its tick is gone,
    // while local_zwei remains new there.
    EXPECT_EQ(view->state().selected, std::set<std::string>{"local_zwei"}); // present ones not ticked

    // No account at all: the warning; the account folder appears while the window is elsewhere.
    std::filesystem::remove_all(store.appDir());
    auto bare = makeWindow();
    open(bare->importView());
    EXPECT_TRUE(bare->importView()->noAccountLabel()->isVisible());
    std::filesystem::create_directories(store.account());
    // Reading the accounts again is enough: the package stays loaded, the warning goes and the
    // button works. The recreated folder is empty, so both sessions are ticked again.
    bare->importView()->rereadAccounts();
    EXPECT_FALSE(bare->importView()->noAccountLabel()->isVisible());
    EXPECT_TRUE(bare->importView()->importButton()->isEnabled());
    EXPECT_EQ(bare->importView()->state().selected, (std::set<std::string>{"local_eins", "local_zwei"}));
}

TEST_F(ImportViewTest, WaitingForClaudeToQuitShowsASpinnerAndDisablesTheButtons) {
    desktopApp->quitsWhenAsked = false;
    auto window = makeWindow();
    ImportView* view = window->importView();
    // Replaces the short schedule from makeWindow, so that the waiting state lasts long enough to
    // be looked at.
    view->setQuitSchedule(QuitSchedule{std::chrono::milliseconds(100), 3, {}});
    open(view);
    dialogs.questionAnswers.push_back(0);
    view->importButton()->click();
    // Quitting is a job of its own, separate from importing. It is set during the click, so the
    // label, the spinner and the buttons can be checked right away.
    EXPECT_EQ(view->state().job, ImportJob::quitting);
    EXPECT_EQ(view->progressLabel()->text(), QStringLiteral("Claude wird beendet …"));
    EXPECT_TRUE(view->progressRow()->findChild<Spinner*>()->isVisible());
    for (QPushButton* button : {view->importButton(), view->otherFileButton(), view->allButton()}) {
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.alerts.empty(); }, 10000));
    EXPECT_TRUE(dialogs.alerts[0].message.contains(QStringLiteral("von Hand beenden")));
    // Once the wait has failed the controls come back, so the user can quit the app by hand and
    // try again.
    EXPECT_TRUE(view->otherFileButton()->isEnabled());
}

TEST_F(ImportViewTest, ClosingDuringAnImportAsksAndClosesOnceItStopped) {
    desktopApp->running = false;
    // An import that runs until it is asked to stop.
    auto window = makeWindow({{"WANDERKISTE_TAB", "import"}},
                             [](const ImportPackage&, const std::set<std::string>& selected,
                                const ImportPlan&, const std::optional<AccountDir>&, const ImportOptions&,
                                const ClaudeLocations&, const RunControl& control) {
                                 // The import must run off the window's thread: this loop ends
                                 // only on a stop request, which the window could not pass on if
                                 // it were blocked here.
                                 while (!control.shouldStop()) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 }
                                 ImportResult result;
                                 // A stop is reported through the result and not as an exception.
                                 // Both ticked sessions are counted as not reached, since this
                                 // import handles none.
                                 result.stopped = true;
                                 result.notReached = selected.size();
                                 return result;
                             });
    ImportView* view = window->importView();
    open(view);
    view->importButton()->click();
    ASSERT_TRUE(view->isWorking());
    // What would no longer count cannot be changed while the import runs.
    EXPECT_FALSE(view->rulesEditor()->isEnabled());
    EXPECT_FALSE(view->otherFileButton()->isEnabled());
    // No answer is queued, so the question stays open and close leaves the window visible for now.
    // The answer is given below through pendingAnswer.
    window->close();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, QStringLiteral("Import läuft noch …"));
    EXPECT_EQ(dialogs.questions[0].buttons,
              (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Import stoppen und schließen")}));
    EXPECT_TRUE(window->isVisible());
    dialogs.pendingAnswer(1);
    // The window may not go as soon as the answer is given: the import has to notice the stop and
    // return first, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10000);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].title, QStringLiteral("Import gestoppt"));
}

TEST_F(ImportViewTest, FolderColumnWidensAndNamesItsStatusAndTheChooserStartsAtTheTarget) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    EXPECT_EQ(view->tableModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromStdString(targetFolderHeading()));
    window->resize(1600, 700);
    // Gives the layout and the column widths time to follow the new size before they are measured.
    QTest::qWait(20);
    QTableView* table = view->table();
    const QString path = cell(view, 0, ImportColumn::folder);
    EXPECT_GE(table->columnWidth(static_cast<int>(ImportColumn::folder)),
              table->fontMetrics().horizontalAdvance(path));
    // A screen reader hears the path and then the status, separated by a comma, because a reader
    // on this cell would otherwise miss whether the session is new or already present.
    EXPECT_TRUE(
        view->tableModel()->index(0, 2).data(Qt::AccessibleTextRole).toString().startsWith(path + ", "));

    view->rulesEditor()->findChildren<QToolButton*>().front()->click();
    // The chooser opens at the rule's present target, which is this machine's home as long as the
    // rule has not been edited.
    ASSERT_EQ(dialogs.folderStartFolders.size(), 1u);
    EXPECT_EQ(dialogs.folderStartFolders[0], std::filesystem::path(store.locations().home));
}

TEST_F(ImportViewTest, EveryLabelIsWholeAtTheMinimumWindowSize) {
    auto window = makeWindow();
    open(window->importView());
    for (const MainTab tab : {MainTab::importTab, MainTab::exportTab}) {
        window->showTab(tab);
        window->resize(1, 1); // clamped to the minimum
        QTest::qWait(20);
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            }
        }
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // Labels that wrap or shorten their text on purpose may be narrower than their size
            // hint, so they are left out. For the others a smaller width means that text is cut
            // off.
            if (label->isVisible() && !label->wordWrap() && qobject_cast<ElidedLabel*>(label) == nullptr &&
                !label->text().isEmpty()) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
            }
        }
    }
}

// However a job ends, the focus lands on the table or the main button, never in a rule field whose
// text a key press would replace. The import here is a stand-in that ends as the case says.
TEST_F(ImportViewTest, AStopAFailureOrAFinishLeavesTheFocusOnTheTableOrTheMainButton) {
    desktopApp->running = false;
    enum class End { stop, failure, finish };
    for (const End end : {End::stop, End::failure, End::finish}) {
        // Declared before the window, and so destroyed after it: the import function below holds a
        // reference to this flag and runs for as long as the window has work.
        std::atomic<bool> release{false};
        auto window =
            makeWindow({{"WANDERKISTE_TAB", "import"}},
                       [&](const ImportPackage&, const std::set<std::string>& selected, const ImportPlan&,
                           const std::optional<AccountDir>&, const ImportOptions&, const ClaudeLocations&,
                           const RunControl& control) {
                           control.report("1/" + std::to_string(selected.size()) + ": Eins");
                           // Holds the import until the test either presses stop or sets release,
                           // so the progress row can be checked while the work is certain to be
                           // under way.
                           while (!control.shouldStop() && !release) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(2));
                           }
                           // Thrown after the loop, so the failure comes from running work rather
                           // than from the start. The view has to turn the exception into the
                           // failure alert.
                           if (end == End::failure) {
                               throw TransferError("Platte voll");
                           }
                           ImportResult result;
                           result.stopped = end == End::stop;
                           result.notReached = end == End::stop ? selected.size() : 0;
                           return result;
                       });
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ImportView* view = window->importView();
        open(view);
        // The button is disabled while the import runs, and Qt moves the focus away from a
        // disabled widget. The view therefore has to put it back when the job ends.
        view->importButton()->setFocus();
        view->importButton()->click();
        ASSERT_TRUE(view->isWorking());
        QTRY_VERIFY(view->progressRow()->bar()->isVisible()); // "1/2: Eins" counts
        if (end == End::stop) {
            // The stop button gets the focus and then disappears with the progress row, which is
            // another way for the focus to end up in a rule field.
            view->progressRow()->stopButton()->setFocus();
            view->progressRow()->stopButton()->click();
        } else {
            release = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view->isWorking() && !dialogs.alerts.empty(), 10000);
        // In the order of the enum above, because the case's number is used as the index. A new
        // case needs its title at the same position.
        const char* titles[] = {"Import gestoppt", "Import fehlgeschlagen", "Import abgeschlossen"};
        EXPECT_EQ(dialogs.alerts.back().title, QString::fromUtf8(titles[static_cast<int>(end)]));
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == view->table() || focus == view->importButton())
            << (focus ? focus->metaObject()->className() : "none") << " after case " << static_cast<int>(end);
        // Emptied so that the next round's wait does not end at once on this round's alert.
        dialogs.alerts.clear();
    }
}

// The columns follow the window both ways: wider gives the folders room, narrower again keeps every
// column reachable (within the view or by the scroll bar).
TEST_F(ImportViewTest, ColumnsFitTheWindowOnEveryResize) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    QTableView* table = view->table();
    // Columns are reachable if their widths together fit into the viewport, or if the horizontal
    // scroll bar has somewhere to go. A maximum of 0 with too wide columns would leave the last
    // ones out of reach.
    const auto reachable = [&] {
        int sum = 0;
        for (int c = 0; c < table->model()->columnCount(); ++c) {
            sum += table->columnWidth(c);
        }
        return sum <= table->viewport()->width() || table->horizontalScrollBar()->maximum() > 0;
    };
    const int folder = static_cast<int>(ImportColumn::folder);
    std::vector<int> widths;
    // The same width comes first and last, so the final comparison shows that the folder column
    // depends on the window's size and not on how it got there.
    for (const int width : {860, 1600, 860}) {
        window->resize(width, 700);
        QTest::qWait(20);
        EXPECT_TRUE(reachable()) << width;
        widths.push_back(table->columnWidth(folder));
    }
    EXPECT_GE(widths[1], widths[0]);
    EXPECT_EQ(widths[2], widths[0]);
}

// A screen reader names every control the keyboard reaches: by its own text, its accessible name or
// the label that is its buddy.
TEST_F(ImportViewTest, EveryFocusableControlHasAName) {
    std::filesystem::create_directories(store.account("acct3333", "org44444")); // the account box shows
    auto window = makeWindow();
    open(window->importView());
    // A rule row added later needs names for its controls just as the first one does.
    window->importView()->rulesEditor()->addButton()->click();
    QCoreApplication::processEvents();
    // Collects the buddies of labels up front, because a control does not know which label points
    // to it.
    QSet<const QWidget*> labelled;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) {
            labelled.insert(label->buddy());
        }
    }
    for (const MainTab tab : {MainTab::importTab, MainTab::exportTab}) {
        window->showTab(tab);
        QCoreApplication::processEvents();
        for (const QWidget* w : window->findChildren<QWidget*>()) {
            // The tab bar is named by its tabs' texts; the tab widget hands its focus to it.
            if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isVisible() ||
                qobject_cast<const QTabBar*>(w) || qobject_cast<const QTabWidget*>(w)) {
                continue;
            }
            const auto* button = qobject_cast<const QAbstractButton*>(w);
            // A button's own text is enough, but one that shows just an icon needs an accessible
            // name or a label, as do text fields and boxes.
            const bool named = !w->accessibleName().isEmpty() || labelled.contains(w) ||
                               (button != nullptr && !button->text().isEmpty());
            EXPECT_TRUE(named) << w->metaObject()->className() << " " << w->objectName().toStdString()
                               << " on tab " << static_cast<int>(tab);
        }
    }
}

// Tab goes in reading order: from the file to its rules (also one added later), then on to the rest.
TEST_F(ImportViewTest, TabGoesThroughTheRulesRightAfterTheFile) {
    auto window = makeWindow();
    ImportView* view = window->importView();
    open(view);
    view->rulesEditor()->addButton()->click();
    QCoreApplication::processEvents(); // new rows show once the event loop runs
    // Follows Qt's focus chain, which is a ring, and stops when it is back at the start or has
    // enough entries. Controls the Tab key skips and hidden ones are left out, so the result is
    // the order a user would experience.
    const auto tabOrderFrom = [](QWidget* start, int count) {
        std::vector<QWidget*> order;
        for (QWidget* w = start->nextInFocusChain(); w != start && static_cast<int>(order.size()) < count;
             w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(start->window())) {
                order.push_back(w);
            }
        }
        return order;
    };
    const PathRulesEditor* rules = view->rulesEditor();
    const std::vector<QWidget*> expected = {
        rules->fromField(0),    rules->toField(0),      rules->folderButton(0),
        rules->removeButton(0), rules->fromField(1),    rules->toField(1),
        rules->folderButton(1), rules->removeButton(1), rules->addButton()};
    // Nine steps: two rules with four controls each, and the button that adds a rule. If a new row
    // were appended to the end of the chain, its four controls would come after that button.
    const auto actual = tabOrderFrom(view->otherFileButton(), 9);
    EXPECT_EQ(actual, expected);
}

// Work that counts its steps shows a bar of done against total instead of the spinner.
TEST(ProgressRow, ShowsDoneOfTotalWhereTheTextCounts) {
    test::testApp();
    const struct {
        const char* text;
        // Empty where the text must not be taken as a count: a total of 0, more done than the
        // total as in 9/3, and numbers that do not stand at the beginning, as in a path. Having 0
        // of 3 done is a valid count.
        std::optional<std::pair<int, int>> count;
    } cases[] = {{"12/30: Titel", std::pair(12, 30)},     {"0/3: A", std::pair(0, 3)},
                 {"Claude wird beendet …", std::nullopt}, {"4/0: kaputt", std::nullopt},
                 {"9/3: zu viel", std::nullopt},          {"Ordner: /a/1/2: x", std::nullopt}};
    ProgressRow row;
    // A child of a hidden parent does not report itself as visible, so the row must be shown for
    // the checks on the bar and the spinner to mean anything.
    row.show();
    for (const auto& c : cases) {
        EXPECT_EQ(progressCount(QString::fromUtf8(c.text)), c.count) << c.text;
        // The same row is used for all the texts, so the cases also cover the change from bar to
        // spinner and not just a fresh row.
        row.showProgress(true, true, QString::fromUtf8(c.text));
        EXPECT_EQ(row.bar()->isVisible(), c.count.has_value()) << c.text;
        EXPECT_EQ(row.findChild<Spinner*>()->isVisible(), !c.count.has_value()) << c.text;
        if (c.count) {
            // The numbers reach the bar unchanged: "12/30: Titel" gives a value of 12 and a
            // maximum of 30, not a percentage.
            EXPECT_EQ(row.bar()->value(), c.count->first);
            EXPECT_EQ(row.bar()->maximum(), c.count->second);
        }
    }
}

} // namespace
} // namespace wk::ui
