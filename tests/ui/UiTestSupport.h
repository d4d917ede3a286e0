#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>

#include "store/ClaudeLocations.h"
#include "support/StoreBuilding.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/LaunchEnvironment.h"

namespace wk::test {

// One offscreen application for the whole test run (never destroyed: worker threads may still
// post to it while the process ends).
inline QApplication& testApp() {
    static QApplication* app = [] {
        static int argc = 3;
        static char name[] = "tests_ui";
        static char platformOption[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {name, platformOption, platform, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Launch variables for one test.
inline ui::LaunchEnvironment launchWith(std::map<std::string, std::string> variables) {
    return ui::LaunchEnvironment(std::move(variables));
}

// Answers the screens' panels and alerts from a script and records what they showed.
class ScriptedDialogs : public ui::Dialogs {
  public:
    struct Shown {
        QString title;
        QString message;
        QStringList buttons;
    };

    std::deque<std::optional<fs::path>> saveAnswers;
    std::deque<std::optional<fs::path>> openAnswers;
    std::deque<std::optional<fs::path>> folderAnswers;
    // Answers for questions; without one the question stays open in `pendingAnswer`.
    std::deque<int> questionAnswers;
    // Whether the offered action of an alert is taken; without an answer it is not.
    std::deque<bool> actionAnswers;
    // Passphrases typed into the dialogs (new ones and those of packages); without one: cancelled.
    std::deque<std::optional<std::string>> passphraseAnswers;
    // The passphrase dialogs shown: "neu", or the package's name with ", falsch" after a wrong one.
    std::vector<std::string> passphraseDialogs;

    std::vector<fs::path> proposedSaves;
    std::vector<fs::path> openStartFolders;
    std::vector<fs::path> folderStartFolders;
    // Whether a file manager shows written files; when not, revealFile reports the failure.
    bool fileManagerWorks = true;
    std::vector<Shown> alerts;
    std::vector<ui::AlertKind> alertKinds;
    std::vector<Shown> questions;
    std::vector<fs::path> revealed;
    std::function<void(int)> pendingAnswer;
    int pendingCancelIndex = 0;
    // Open questions withdrawn because what they asked about was over.
    int withdrawn = 0;

    std::optional<fs::path> saveFile(QWidget*, const QString&, const fs::path& proposed,
                                     const QString&) override {
        proposedSaves.push_back(proposed);
        return next(saveAnswers);
    }
    std::optional<fs::path> openFile(QWidget*, const QString&, const fs::path& startFolder,
                                     const QString&) override {
        openStartFolders.push_back(startFolder);
        return next(openAnswers);
    }
    std::optional<fs::path> chooseFolder(QWidget*, const QString&, const fs::path& startFolder) override {
        folderStartFolders.push_back(startFolder);
        return next(folderAnswers);
    }
    void alert(QWidget*, ui::AlertKind kind, const QString& title, const QString& message,
               std::function<void()> closed) override {
        alertKinds.push_back(kind);
        alerts.push_back({title, message, {}});
        if (closed) {
            closed();
        }
    }
    void alertOffering(QWidget*, ui::AlertKind kind, const QString& title, const QString& message,
                       const QString& action, std::function<void(bool)> closed) override {
        alertKinds.push_back(kind);
        alerts.push_back({title, message, {QStringLiteral("OK"), action}});
        bool acted = false;
        if (!actionAnswers.empty()) {
            acted = actionAnswers.front();
            actionAnswers.pop_front();
        }
        if (closed) {
            closed(acted);
        }
    }
    void question(QWidget*, const QString& title, const QString& message, const QStringList& buttons,
                  int cancelIndex, std::function<void(int)> answered) override {
        questions.push_back({title, message, buttons});
        if (questionAnswers.empty()) {
            pendingAnswer = std::move(answered);
            pendingCancelIndex = cancelIndex;
            return;
        }
        const int answer = questionAnswers.front();
        questionAnswers.pop_front();
        answered(answer);
    }
    void withdrawQuestions(QWidget*) override {
        if (pendingAnswer) {
            ++withdrawn;
            auto answered = std::exchange(pendingAnswer, nullptr);
            answered(pendingCancelIndex);
        }
    }
    void revealFile(const fs::path& file, std::function<void()> failed) override {
        revealed.push_back(file);
        if (!fileManagerWorks && failed) {
            failed();
        }
    }

    std::optional<std::string> newPassphrase(QWidget*) override {
        passphraseDialogs.push_back("neu");
        return nextPassphrase();
    }
    std::optional<std::string> passphraseFor(QWidget*, const QString& fileName, bool wrongBefore) override {
        passphraseDialogs.push_back(fileName.toStdString() + (wrongBefore ? ", falsch" : ""));
        return nextPassphrase();
    }

  private:
    std::optional<std::string> nextPassphrase() {
        if (passphraseAnswers.empty()) {
            return std::nullopt;
        }
        auto answer = passphraseAnswers.front();
        passphraseAnswers.pop_front();
        return answer;
    }
    static std::optional<fs::path> next(std::deque<std::optional<fs::path>>& answers) {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// A session store in a temporary folder; the screens are pointed at it through locations().
class DemoStore {
  public:
    DemoStore() { fs::create_directories(dir_ / "home"); }

    ClaudeLocations locations() const {
        return ClaudeLocations{appDir(), configDir(), (dir_ / "home").string()};
    }
    fs::path root() const { return dir_.path(); }
    fs::path appDir() const { return dir_ / "app"; }
    fs::path configDir() const { return dir_ / "config"; }
    fs::path account(const std::string& accountId = "acct1111", const std::string& orgId = "org22222") const {
        return accountFolder(appDir(), accountId, orgId);
    }

    // A session entry; with `cliSessionId` its transcript is written below projects/<projectKey>.
    void addSession(const std::string& sessionId, const std::string& title, const std::string& cwd,
                    std::optional<double> lastActivityMillis, bool archived = false,
                    const std::string& cliSessionId = {}, const std::string& projectKey = "-proj") const {
        nlohmann::ordered_json fields{{"title", title}, {"cwd", cwd}};
        if (lastActivityMillis) {
            fields["lastActivityAt"] = static_cast<long long>(*lastActivityMillis);
        }
        fields["isArchived"] = archived;
        if (!cliSessionId.empty()) {
            fields["cliSessionId"] = cliSessionId;
            putTranscript(configDir(), projectKey, cliSessionId, userLine(cwd));
        }
        putSessionEntry(account(), sessionId, fields);
    }

  private:
    TempDir dir_;
};

} // namespace wk::test
