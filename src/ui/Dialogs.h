#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

class QWidget;

namespace wk::ui {

// The modal panels, alerts and file-manager requests of the screens, behind one seam so that tests
// answer them without blocking on a dialog.
// Whether an alert reports a failure or a result.
enum class AlertKind { failure, result };

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // A save panel; the chosen file, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> saveFile(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& proposed,
                                                          const QString& filter) = 0;
    // An open panel for one existing file.
    virtual std::optional<std::filesystem::path> openFile(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& startFolder,
                                                          const QString& filter) = 0;
    // A folder chooser that can create new folders, opened at `startFolder` (or its nearest
    // existing parent).
    virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title,
                                                              const std::filesystem::path& startFolder) = 0;

    // An alert with the single button "OK"; `closed` runs once it is dismissed in any way.
    virtual void alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                       std::function<void()> closed) = 0;
    // The same with a second button beside "OK" ("Rückgängig machen"); `closed` gets whether it
    // was the one pressed.
    virtual void alertOffering(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                               const QString& action, std::function<void(bool)> closed) = 0;
    // A question with buttons in this order; `answered` gets the index of the chosen one, and
    // `cancelIndex` when the dialog is dismissed otherwise.
    virtual void question(QWidget* parent, const QString& title, const QString& message,
                          const QStringList& buttons, int cancelIndex, std::function<void(int)> answered) = 0;
    // Closes the questions still open on `parent` as if dismissed (they get their cancel index):
    // what they asked about is over.
    virtual void withdrawQuestions(QWidget* parent) = 0;

    // Shows a written file selected in the file manager; `failed` runs when no file manager
    // could be asked to show it.
    virtual void revealFile(const std::filesystem::path& file, std::function<void()> failed) = 0;

    // Asks for a new passphrase, twice, with a hint on its strength; nothing when cancelled.
    virtual std::optional<std::string> newPassphrase(QWidget* parent) = 0;
    // Asks for the passphrase of the encrypted package `fileName`; `wrongBefore` says the last one
    // did not open it. Nothing when cancelled.
    virtual std::optional<std::string> passphraseFor(QWidget* parent, const QString& fileName,
                                                     bool wrongBefore) = 0;
};

// The real panels and message boxes; revealing asks the desktop's file manager over D-Bus.
class QtDialogs : public Dialogs {
  public:
    std::optional<std::filesystem::path> saveFile(QWidget* parent, const QString& title,
                                                  const std::filesystem::path& proposed,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> openFile(QWidget* parent, const QString& title,
                                                  const std::filesystem::path& startFolder,
                                                  const QString& filter) override;
    std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title,
                                                      const std::filesystem::path& startFolder) override;
    void alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
               std::function<void()> closed) override;
    void alertOffering(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                       const QString& action, std::function<void(bool)> closed) override;
    void question(QWidget* parent, const QString& title, const QString& message, const QStringList& buttons,
                  int cancelIndex, std::function<void(int)> answered) override;
    void withdrawQuestions(QWidget* parent) override;
    void revealFile(const std::filesystem::path& file, std::function<void()> failed) override;
    std::optional<std::string> newPassphrase(QWidget* parent) override;
    std::optional<std::string> passphraseFor(QWidget* parent, const QString& fileName,
                                             bool wrongBefore) override;
};

// The passphrase dialog's sentence: "„paket.zip.age“ ist verschlüsselt. Bitte das Passwort
// eingeben.", after a wrong one with "Das Passwort war falsch. " before it.
QString passphrasePromptText(const QString& fileName, bool wrongBefore);

// An alert's informative text with every quoted absolute path („/…“) on a line of its own, so a
// path is not broken inside the sentence around it.
QString pathsOnOwnLines(const QString& message);

// The existing folder nearest to `folder`: itself, else its closest existing parent; empty when
// none exists.
std::filesystem::path nearestExistingFolder(const std::filesystem::path& folder);

// Where open and save panels start: the Downloads folder of `home` (the home the app works on),
// else `home` itself.
std::filesystem::path panelStartFolder(const std::filesystem::path& home);

// Conversions between file-system paths and Qt texts (UTF-8 on both sides).
QString toQString(const std::filesystem::path& path);
std::filesystem::path toPath(const QString& text);

} // namespace wk::ui
