#include "ui/Dialogs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTreeView>
#include <QUrl>

#include "export/ExportChoices.h"

namespace wk::ui {

namespace {
// The object name that marks the question boxes, so that they can be withdrawn.
constexpr const char* kQuestionName = "wanderkiste-question";
} // namespace

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

std::filesystem::path panelStartFolder(const std::filesystem::path& home) {
    // The platform names the Downloads folder of the process's home; the app may work on another
    // home (WANDERKISTE_HOME), whose folder of the same name is meant.
    const auto folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!folders.isEmpty()) {
        const auto inHome = toPath(folders.front()).lexically_relative(toPath(QDir::homePath()));
        std::error_code error;
        if (!inHome.empty() && *inHome.begin() != ".." &&
            std::filesystem::is_directory(home / inHome, error)) {
            return home / inHome;
        }
    }
    // Not the working folder, which for a program started from a menu is somewhere arbitrary.
    return home;
}

std::filesystem::path nearestExistingFolder(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::is_directory(p, error)) {
            return p;
        }
        if (p == p.parent_path()) {
            break;
        }
    }
    return {};
}

QString pathsOnOwnLines(const QString& message) {
    static const QRegularExpression quotedPath(QStringLiteral("\\s*(„/[^“]*“[.,:;]?)\\s*"));
    QString text = message;
    text.replace(quotedPath, QStringLiteral("\n\\1\n"));
    // A path at the very start or end of the text needs no empty line around it.
    while (text.startsWith(QLatin1Char('\n'))) {
        text.remove(0, 1);
    }
    while (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

namespace {

// File panels open large enough that their name, size and date columns read whole.
void sizePanel(QFileDialog& dialog) {
    dialog.resize(900, 560);
    if (auto* tree = dialog.findChild<QTreeView*>()) {
        tree->header()->resizeSection(0, 420);
        for (int column = 1; column < tree->header()->count(); ++column) {
            tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

// Message boxes wrap their text at a narrow width of their own; a wider box keeps paths and
// sentences readable.
void widenMessageBox(QMessageBox* box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(480, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
}

} // namespace

std::optional<std::filesystem::path> QtDialogs::saveFile(QWidget* parent, const QString& title,
                                                         const std::filesystem::path& proposed,
                                                         const QString& filter) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    if (proposed.has_parent_path()) {
        dialog.setDirectory(toQString(proposed.parent_path()));
    }
    dialog.selectFile(toQString(proposed.filename()));
    sizePanel(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return toPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtDialogs::openFile(QWidget* parent, const QString& title,
                                                         const std::filesystem::path& startFolder,
                                                         const QString& filter) {
    QFileDialog dialog(parent, title, toQString(startFolder), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    sizePanel(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return toPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtDialogs::chooseFolder(QWidget* parent, const QString& title,
                                                             const std::filesystem::path& startFolder) {
    QFileDialog dialog(parent, title, toQString(nearestExistingFolder(startFolder)));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    sizePanel(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    QString clean = QDir::cleanPath(dialog.selectedFiles().front()); // no trailing "/"
    return toPath(clean);
}

void QtDialogs::alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                      std::function<void()> closed) {
    alertOffering(parent, kind, title, message, QString(), [closed = std::move(closed)](bool) {
        if (closed) {
            closed();
        }
    });
}

void QtDialogs::alertOffering(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                              const QString& action, std::function<void(bool)> closed) {
    const auto icon = kind == AlertKind::failure ? QMessageBox::Warning : QMessageBox::Information;
    // The title is the box's main text: window managers cut long window titles, so the window
    // title is only the program's name.
    auto* box = new QMessageBox(icon, QStringLiteral("Wanderkiste"), title, QMessageBox::Ok, parent);
    box->setInformativeText(pathsOnOwnLines(message));
    QPushButton* actionButton = action.isEmpty() ? nullptr : box->addButton(action, QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
    // Escape closes it as OK does; with a second button Qt would not choose one itself.
    box->setEscapeButton(QMessageBox::Ok);
    widenMessageBox(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, actionButton, closed = std::move(closed)](int) {
        if (closed) {
            closed(actionButton != nullptr && box->clickedButton() == actionButton);
        }
    });
    box->open();
}

void QtDialogs::withdrawQuestions(QWidget* parent) {
    if (parent == nullptr) {
        return;
    }
    for (QMessageBox* box : parent->findChildren<QMessageBox*>(QString::fromLatin1(kQuestionName))) {
        box->reject(); // answers with the cancel index, as Escape would
    }
}

void QtDialogs::question(QWidget* parent, const QString& title, const QString& message,
                         const QStringList& buttons, int cancelIndex, std::function<void(int)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Wanderkiste"), title,
                                QMessageBox::NoButton, parent);
    box->setInformativeText(pathsOnOwnLines(message));
    widenMessageBox(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setObjectName(QString::fromLatin1(kQuestionName));
    QList<QPushButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        const auto role = i == cancelIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        made.append(box->addButton(buttons[i], role));
    }
    if (cancelIndex >= 0 && cancelIndex < made.size()) {
        box->setEscapeButton(made[cancelIndex]);
    }
    // The safe answer is the default, so a hasty Return changes nothing.
    if (cancelIndex >= 0 && cancelIndex < made.size()) {
        box->setDefaultButton(made[cancelIndex]);
    } else if (!made.isEmpty()) {
        box->setDefaultButton(made.front());
    }
    QObject::connect(
        box, &QMessageBox::finished, box, [box, made, cancelIndex, answered = std::move(answered)](int) {
            const int index = static_cast<int>(made.indexOf(static_cast<QPushButton*>(box->clickedButton())));
            if (answered) {
                answered(index >= 0 ? index : cancelIndex);
            }
        });
    box->open();
}

void QtDialogs::revealFile(const std::filesystem::path& file, std::function<void()> failed) {
    // Without a display there is no file manager to ask.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return;
    }
    const QUrl fileUrl = QUrl::fromLocalFile(toQString(file));
    const QUrl folderUrl = QUrl::fromLocalFile(toQString(file.parent_path()));
    auto openFolder = [folderUrl, failed = std::move(failed)] {
        if (!QDesktopServices::openUrl(folderUrl) && failed) {
            failed();
        }
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) {
                             openFolder();
                         }
                         w->deleteLater();
                     });
}

namespace {

// A field whose text is not shown.
QLineEdit* passwordField(QWidget* parent, const QString& accessibleName) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(accessibleName);
    field->setMinimumWidth(320);
    return field;
}

// Reads a passphrase out of a field and wipes the field's copy: it should not stay in memory
// longer than needed.
std::string takePassphrase(QLineEdit* field) {
    const QByteArray bytes = field->text().toUtf8();
    std::string passphrase(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    field->clear();
    return passphrase;
}

} // namespace

std::optional<std::string> QtDialogs::newPassphrase(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Mit Passwort verschlüsseln"));
    auto* layout = new QFormLayout(&dialog);
    auto* intro = new QLabel(QStringLiteral("Wer die Export-Datei öffnen will, braucht dieses Passwort. "
                                            "Es lässt sich nicht wiederherstellen."),
                             &dialog);
    intro->setWordWrap(true);
    intro->setMinimumWidth(440);
    QLineEdit* first = passwordField(&dialog, QStringLiteral("Passwort"));
    QLineEdit* second = passwordField(&dialog, QStringLiteral("Passwort wiederholen"));
    auto* hint = new QLabel(&dialog);
    hint->setWordWrap(true);
    // Room for the longest hint from the start, so the dialog does not jump while typing.
    hint->setMinimumHeight(2 * hint->fontMetrics().lineSpacing());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Verschlüsseln"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    layout->addRow(intro);
    layout->addRow(QStringLiteral("Passwort:"), first);
    layout->addRow(QStringLiteral("Wiederholen:"), second);
    layout->addRow(hint);
    layout->addRow(buttons);
    const auto update = [&] {
        const QByteArray typed = first->text().toUtf8();
        const std::string_view text(typed.constData(), static_cast<std::size_t>(typed.size()));
        const bool same = first->text() == second->text();
        hint->setText(typed.isEmpty() ? QString()
                      : !second->text().isEmpty() && !same
                          ? QStringLiteral("Die beiden Passwörter sind verschieden.")
                          : QString::fromStdString(passphraseHint(passphraseStrength(text))));
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!typed.isEmpty() && same);
    };
    QObject::connect(first, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(second, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    update();
    // Wrapped texts get the height they need at the dialog's width.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    if (dialog.exec() != QDialog::Accepted) {
        first->clear();
        second->clear();
        return std::nullopt;
    }
    second->clear();
    return takePassphrase(first);
}

std::optional<std::string> QtDialogs::passphraseFor(QWidget* parent, const QString& fileName,
                                                    bool wrongBefore) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Verschlüsselte Export-Datei"));
    auto* layout = new QFormLayout(&dialog);
    auto* intro = new QLabel(passphrasePromptText(fileName, wrongBefore), &dialog);
    intro->setWordWrap(true);
    intro->setMinimumWidth(440);
    QLineEdit* field = passwordField(&dialog, QStringLiteral("Passwort"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Öffnen"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    layout->addRow(intro);
    layout->addRow(QStringLiteral("Passwort:"), field);
    layout->addRow(buttons);
    QObject::connect(field, &QLineEdit::textChanged, &dialog, [&](const QString& text) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.isEmpty());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    if (dialog.exec() != QDialog::Accepted) {
        field->clear();
        return std::nullopt;
    }
    return takePassphrase(field);
}

QString passphrasePromptText(const QString& fileName, bool wrongBefore) {
    const QString ask = QStringLiteral("„%1“ ist verschlüsselt. Bitte das Passwort eingeben.").arg(fileName);
    return wrongBefore ? QStringLiteral("Das Passwort war falsch. ") + ask : ask;
}

} // namespace wk::ui
