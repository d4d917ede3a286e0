#include "ui/Dialogs.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace wk::ui {

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

std::optional<std::filesystem::path> downloadsFolder() {
    const auto folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (folders.isEmpty()) {
        return std::nullopt;
    }
    return toPath(folders.front());
}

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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return toPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtDialogs::openFile(QWidget* parent, const QString& title,
                                                         const std::filesystem::path& startFolder,
                                                         const QString& filter) {
    const QString chosen = QFileDialog::getOpenFileName(parent, title, toQString(startFolder), filter);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return toPath(chosen);
}

std::optional<std::filesystem::path> QtDialogs::chooseFolder(QWidget* parent, const QString& title) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    QString clean = QDir::cleanPath(chosen); // no trailing "/"
    return toPath(clean);
}

void QtDialogs::alert(QWidget* parent, AlertKind kind, const QString& title, const QString& message,
                      std::function<void()> closed) {
    const auto icon = kind == AlertKind::failure ? QMessageBox::Warning : QMessageBox::Information;
    auto* box = new QMessageBox(icon, title, title, QMessageBox::Ok, parent);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)](int) {
        if (closed) {
            closed();
        }
    });
    box->open();
}

void QtDialogs::question(QWidget* parent, const QString& title, const QString& message,
                         const QStringList& buttons, int cancelIndex, std::function<void(int)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, parent);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QList<QPushButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        const auto role = i == cancelIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        made.append(box->addButton(buttons[i], role));
    }
    if (cancelIndex >= 0 && cancelIndex < made.size()) {
        box->setEscapeButton(made[cancelIndex]);
    }
    if (!made.isEmpty()) {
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

void QtDialogs::revealFile(const std::filesystem::path& file) {
    // Without a display there is no file manager to ask.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return;
    }
    const QUrl fileUrl = QUrl::fromLocalFile(toQString(file));
    const QUrl folderUrl = QUrl::fromLocalFile(toQString(file.parent_path()));
    auto openFolder = [folderUrl] { QDesktopServices::openUrl(folderUrl); };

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

} // namespace wk::ui
