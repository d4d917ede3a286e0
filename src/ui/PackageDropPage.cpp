#include "ui/PackageDropPage.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Theme.h"

namespace wk::ui {

PackageDropPage::PackageDropPage(QWidget* parent) : DropZone(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Export-Datei (.zip) hierher ziehen oder öffnen"), this);
    title->setFont(scaledFont(font(), 1.3));
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("dropTitle"));
    note_ =
        new QLabel(QStringLiteral("Auch Exporte der Windows-Fassung lassen sich hier importieren."), this);
    note_->setAlignment(Qt::AlignCenter);
    note_->setObjectName(QStringLiteral("dropNote"));
    open_ = new QPushButton(QStringLiteral("Export-Datei öffnen …"), this);
    open_->setShortcut(QKeySequence::Open);
    column->addWidget(icon_);
    column->addWidget(title);
    column->addWidget(note_);
    column->addWidget(open_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    applyPalette();
}

void PackageDropPage::changeEvent(QEvent* event) {
    DropZone::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyPalette();
    }
}

void PackageDropPage::applyPalette() {
    const QColor secondary = tintColor(Tint::secondary, palette());
    icon_->setPixmap(symbolPixmap(QStringLiteral("tray.and.arrow.down"), secondary, 44, devicePixelRatioF()));
    setTextColor(note_, secondary);
}

} // namespace wk::ui
