#include "ui/LaunchAutomation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "ui/MainWindow.h"
#include "ui/Theme.h"

namespace wk::ui {

namespace {

QWidget* firstVisibleWindow() {
    const auto windows = QApplication::topLevelWidgets();
    // The main window first, so that a tooltip or an alert is never the one captured.
    for (QWidget* w : windows) {
        if (w->isVisible() && qobject_cast<MainWindow*>(w) != nullptr) {
            return w;
        }
    }
    for (QWidget* w : windows) {
        if (w->isVisible() && w->isWindow()) {
            return w;
        }
    }
    return nullptr;
}

void centreOnScreen(QWidget* window) {
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void captureWhenReady(const QPointer<QWidget>& window, const QString& path, const ExitFunction& exit) {
    if (!window) {
        exit(1);
        return;
    }
    // A package opened by the launch variables should be in the picture: wait for it.
    if (auto* main = qobject_cast<MainWindow*>(window.data()); main != nullptr && main->launchWorkPending()) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(main, &MainWindow::launchWorkFinished, main, [=] {
            QObject::disconnect(*connection);
            // Let the loaded screen lay itself out before the picture.
            QTimer::singleShot(300, main, [=] { exit(writeWindowSnapshot(window.data(), path)); });
        });
        return;
    }
    exit(writeWindowSnapshot(window.data(), path));
}

} // namespace

void applyDarkAppearance() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
}

void applyLaunchAutomation(const LaunchEnvironment& environment, ExitFunction exit, SnapshotDelays delays) {
    if (environment.wantsDark()) {
        applyDarkAppearance();
    }
    const auto path = environment.snapshotPath();
    if (!path) {
        return;
    }
    const QString target = QString::fromStdString(*path);
    QTimer::singleShot(delays.settle, qApp, [target, exit = std::move(exit), delays] {
        QWidget* window = firstVisibleWindow();
        if (window == nullptr) {
            return; // nothing to capture; the program simply goes on
        }
        if (auto* main = qobject_cast<QMainWindow*>(window);
            main != nullptr && main->centralWidget() != nullptr) {
            // The content gets the picture size; the window follows it.
            const QSize extra = main->size() - main->centralWidget()->size();
            main->resize(QSize(980, 560) + extra);
        } else {
            window->resize(980, 560);
        }
        centreOnScreen(window);
        const QPointer<QWidget> guarded(window);
        QTimer::singleShot(delays.capture, qApp,
                           [guarded, target, exit] { captureWhenReady(guarded, target, exit); });
    });
}

int writeWindowSnapshot(QWidget* window, const QString& path) {
    if (window == nullptr) {
        return 1;
    }
    // grab() renders the widget itself (no frame, no shadow) at its device pixel ratio.
    const QPixmap image = window->grab();
    if (image.isNull()) {
        return 1;
    }
    image.save(path, "PNG"); // a failed write is not an error of the run
    return 0;
}

} // namespace wk::ui
