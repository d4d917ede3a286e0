#include "ui/ImportView.h"

namespace wk::ui {

ImportView::ImportView(Dialogs& dialogs, std::optional<std::string> packageToOpen,
                       std::shared_ptr<DesktopAppControl> desktopApp, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), packageToOpen_(std::move(packageToOpen)),
      desktopApp_(std::move(desktopApp)) {}

ImportView::~ImportView() = default;

void ImportView::appear() {}

bool ImportView::triggerDefaultAction() {
    return false;
}

} // namespace wk::ui
