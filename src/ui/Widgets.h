#pragma once

#include <string>

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWidget>

namespace wk::ui {

// Small helpers for refresh(): they set a widget to what the state says without emitting the
// signal a user's change would, and only when it differs, so the cursor and selection stay.
void setCheckedQuietly(QCheckBox* box, bool on);
void setTextQuietly(QLineEdit* field, const std::string& text);
// Colours a label's text (its window-text role).
void setTextColor(QWidget* widget, const QColor& color);
// `base` scaled by `factor`, whether its size is in points or pixels.
QFont scaledFont(const QFont& base, double factor, bool bold = false);

// A small indeterminate progress spinner.
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};

// A one-line label that shortens its text with an ellipsis instead of widening the window.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::TextElideMode mode_;
};

// The row under a screen's content: a spinner while a job runs and one line of status text in
// the secondary colour.
class ProgressRow : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressRow(QWidget* parent = nullptr);
    // Shows the row only when `visible`, the spinner only while `spinning`.
    void showProgress(bool visible, bool spinning, const QString& text);
    QLabel* label() const;

  private:
    Spinner* spinner_ = nullptr;
    ElidedLabel* label_ = nullptr;
};

// The checkbox column of the session tables: the box centred in its cell, the whole cell a click
// target, and a box outline that stays visible on a dark table background.
class CheckDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// A session table as both screens show it: no row selection or editing, alternating rows, no grid,
// the checkbox column first (fixed 24 px, CheckDelegate) and the stretching title column second.
QTableView* makeSessionTable(QWidget* parent, QAbstractItemModel* model);

// The frame of the import tab's drop zone: a rounded border in the accent colour while a file
// hovers over the screen, invisible otherwise.
class DropZone : public QWidget {
    Q_OBJECT
  public:
    explicit DropZone(QWidget* parent = nullptr) : QWidget(parent) {}
    void setTargeted(bool targeted);
    bool targeted() const { return targeted_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool targeted_ = false;
};

} // namespace wk::ui
