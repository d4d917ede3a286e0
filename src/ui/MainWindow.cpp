#include "ui/MainWindow.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "desktopapp/DesktopApp.h"
#include "ui/ImportView.h"
#include "ui/Theme.h"

namespace wk::ui {

MainWindow::MainWindow(UiServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    // Without an injected control the import asks the real system whether Claude is running.
    if (!services_.desktopApp) {
        services_.desktopApp = makeSystemDesktopAppControl();
    }
    setWindowTitle(QStringLiteral("Wanderkiste"));
    auto* content = new QWidget(this);
    content->setMinimumSize(860, 560);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    tabs_ = new QTabWidget(content);
    tabs_->setDocumentMode(false);
    layout->addWidget(tabs_);
    setCentralWidget(content);

    exportView_ = new ExportView(*services_.dialogs, services_.locations,
                                 services_.environment.preselectCount(), services_.exporter);
    importView_ = new ImportView(*services_.dialogs, services_.locations, services_.environment.demo(),
                                 services_.environment.packageToOpen(), services_.desktopApp);
    // The pages get their own inner margin so the screens do not touch the tab frame.
    for (QWidget* page : {static_cast<QWidget*>(exportView_), static_cast<QWidget*>(importView_)}) {
        page->setContentsMargins(10, 10, 10, 10);
    }
    tabs_->addTab(exportView_, QStringLiteral("Exportieren"));
    tabs_->addTab(importView_, QStringLiteral("Importieren"));
    updateTabIcons();
    // The start-up tab is decided once, when the window is built.
    tabs_->setCurrentIndex(services_.environment.startsOnImportTab() ? 1 : 0);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { tabShown(index); });
    connect(importView_, &ImportView::packageOpeningFinished, this, &MainWindow::launchWorkFinished);

    // Return presses the shown tab's default button.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (currentTab() == MainTab::exportTab) {
                exportView_->triggerDefaultAction();
            } else {
                importView_->triggerDefaultAction();
            }
        });
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::updateTabIcons() {
    const QColor iconColor = tintColor(Tint::text, palette());
    tabs_->setTabIcon(0, symbolIcon(QStringLiteral("square.and.arrow.up"), iconColor));
    tabs_->setTabIcon(1, symbolIcon(QStringLiteral("square.and.arrow.down"), iconColor));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && tabs_ != nullptr) {
        updateTabIcons();
    }
}

MainTab MainWindow::currentTab() const {
    return tabs_->currentIndex() == 1 ? MainTab::importTab : MainTab::exportTab;
}

void MainWindow::showTab(MainTab tab) {
    tabs_->setCurrentIndex(tab == MainTab::importTab ? 1 : 0);
}

bool MainWindow::launchWorkPending() const {
    return importView_->isOpeningPackage();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        tabShown(tabs_->currentIndex());
    }
}

void MainWindow::tabShown(int index) {
    if (index == 1) {
        importView_->appear();
    } else {
        exportView_->appear();
    }
}

} // namespace wk::ui
