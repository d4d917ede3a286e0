#pragma once

#include "ui/Widgets.h"

class QPushButton;

namespace wk::ui {

// The import screen before a package is open: an invitation to drop a package or open one. The
// frame lights up while a file hovers over the screen (DropZone::setTargeted).
class PackageDropPage : public DropZone {
    Q_OBJECT
  public:
    explicit PackageDropPage(QWidget* parent = nullptr);
    QPushButton* openButton() const { return open_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // Tints the symbol and the note in the palette's secondary colour.
    void applyPalette();

    QLabel* icon_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* open_ = nullptr;
};

} // namespace wk::ui
