#pragma once

#include <filesystem>
#include <functional>
#include <optional>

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
    // A folder chooser that can create new folders.
    virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) = 0;

    // An alert with the single button "OK"; `closed` runs once it is dismissed in any way.
    virtual void alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                       std::function<void()> closed) = 0;
    // A question with buttons in this order; `answered` gets the index of the chosen one, and
    // `cancelIndex` when the dialog is dismissed otherwise.
    virtual void question(QWidget* parent, const QString& title, const QString& message,
                          const QStringList& buttons, int cancelIndex, std::function<void(int)> answered) = 0;

    // Shows a written file selected in the file manager.
    virtual void revealFile(const std::filesystem::path& file) = 0;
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
    std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) override;
    void alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
               std::function<void()> closed) override;
    void question(QWidget* parent, const QString& title, const QString& message, const QStringList& buttons,
                  int cancelIndex, std::function<void(int)> answered) override;
    void revealFile(const std::filesystem::path& file) override;
};

// The user's Downloads folder, or nothing when the platform knows none.
std::optional<std::filesystem::path> downloadsFolder();

// Conversions between file-system paths and Qt texts (UTF-8 on both sides).
QString toQString(const std::filesystem::path& path);
std::filesystem::path toPath(const QString& text);

} // namespace wk::ui
