#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

namespace wk {
class DesktopAppControl;
}

namespace wk::ui {

class Dialogs;

// The import tab: opens a package, maps its paths and writes its sessions into this machine's data.
class ImportView : public QWidget {
    Q_OBJECT
  public:
    ImportView(Dialogs& dialogs, std::optional<std::string> packageToOpen,
               std::shared_ptr<DesktopAppControl> desktopApp, QWidget* parent = nullptr);
    ~ImportView() override;

    // Runs each time the tab is shown.
    void appear();
    bool triggerDefaultAction();
    bool isOpeningPackage() const { return opening_; }

  signals:
    void packageOpeningFinished();

  private:
    Dialogs& dialogs_;
    std::optional<std::string> packageToOpen_;
    std::shared_ptr<DesktopAppControl> desktopApp_;
    bool opening_ = false;
};

} // namespace wk::ui
