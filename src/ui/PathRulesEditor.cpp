#include "ui/PathRulesEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "import/ImportChoices.h"
#include "ui/Theme.h"
#include "ui/Widgets.h"

namespace wk::ui {

PathRulesEditor::PathRulesEditor(QWidget* parent) : QGroupBox(QStringLiteral("Pfade umschreiben"), parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 8, 8, 8);
    layout_->setSpacing(6);
    auto* addRow = new QHBoxLayout();
    add_ = new QPushButton(QStringLiteral("Regel hinzufügen"), this);
    hint_ = new QLabel(this);
    hint_->setFont(scaledFont(font(), 0.9));
    hint_->setWordWrap(true);
    addRow->addWidget(add_);
    addRow->addWidget(hint_, 1);
    conflicts_ = new QLabel(this);
    conflicts_->setWordWrap(true);
    conflicts_->hide();
    derived_ = new QWidget(this);
    auto* derivedLayout = new QVBoxLayout(derived_);
    derivedLayout->setContentsMargins(0, 0, 0, 0);
    derivedLayout->setSpacing(2);
    derived_->hide();
    layout_->addWidget(conflicts_);
    layout_->addWidget(derived_);
    layout_->addLayout(addRow);
    connect(add_, &QPushButton::clicked, this, &PathRulesEditor::addRequested);
}

PathRulesEditor::Row PathRulesEditor::makeRow(const QString& id) {
    Row r;
    r.row = new QWidget(this);
    auto* layout = new QHBoxLayout(r.row);
    layout->setContentsMargins(0, 0, 0, 0);
    r.from = new QLineEdit(r.row);
    r.from->setPlaceholderText(QStringLiteral("Pfad auf dem Quellrechner"));
    r.from->setAccessibleName(QStringLiteral("Regel: Pfad auf dem Quellrechner"));
    // A file dropped anywhere on the screen opens it as a package, also over the rule fields.
    r.from->setAcceptDrops(false);
    r.arrow = new QLabel(r.row);
    r.to = new QLineEdit(r.row);
    r.to->setPlaceholderText(QString::fromStdString(targetPathPlaceholder()));
    r.to->setAccessibleName(QStringLiteral("Regel: ") + QString::fromStdString(targetPathPlaceholder()));
    r.to->setAcceptDrops(false);
    r.folder = new QToolButton(r.row);
    r.folder->setToolTip(QStringLiteral("Ordner wählen"));
    r.folder->setAccessibleName(QStringLiteral("Ordner für das Ziel wählen"));
    r.remove = new QToolButton(r.row);
    r.remove->setToolTip(QStringLiteral("Regel entfernen"));
    r.remove->setAccessibleName(QStringLiteral("Regel entfernen"));
    r.remove->setAutoRaise(true);
    layout->addWidget(r.from, 1);
    layout->addWidget(r.arrow);
    layout->addWidget(r.to, 1);
    layout->addWidget(r.folder);
    layout->addWidget(r.remove);
    connect(r.from, &QLineEdit::textEdited, this,
            [this, id](const QString& text) { emit textEdited(id, true, text); });
    connect(r.to, &QLineEdit::textEdited, this,
            [this, id](const QString& text) { emit textEdited(id, false, text); });
    connect(r.folder, &QToolButton::clicked, this, [this, id] { emit folderRequested(id); });
    connect(r.remove, &QToolButton::clicked, this, [this, id] { emit removeRequested(id); });
    return r;
}

void PathRulesEditor::setRules(const std::vector<PathRule>& rules, const QString& hint,
                               const QPalette& colours, const std::set<std::string>& wrongTargets) {
    std::vector<std::string> ids;
    ids.reserve(rules.size());
    for (const auto& rule : rules) {
        ids.push_back(rule.id);
    }
    if (ids != ids_) {
        // A row may be the sender of the click that removed it, so it goes away after the event.
        for (auto& [id, row] : rows_) {
            row.row->hide();
            row.row->deleteLater();
        }
        rows_.clear();
        int position = 0;
        for (const auto& id : ids) {
            if (rows_.count(id) != 0) {
                continue; // an id twice gets one row
            }
            Row row = makeRow(QString::fromStdString(id));
            layout_->insertWidget(position++, row.row);
            rows_.emplace(id, row);
        }
        ids_ = ids;
    }
    const QColor secondary = tintColor(Tint::secondary, colours);
    for (const auto& rule : rules) {
        Row& row = rows_.at(rule.id);
        setTextQuietly(row.from, rule.from);
        setTextQuietly(row.to, rule.to);
        QPalette field = colours;
        if (wrongTargets.count(rule.id) != 0) {
            field.setColor(QPalette::Text, tintColor(Tint::red, colours));
        }
        row.to->setPalette(field);
        row.arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.right"), secondary, 14, devicePixelRatioF()));
        row.folder->setIcon(symbolIcon(QStringLiteral("folder"), tintColor(Tint::text, colours)));
        row.remove->setIcon(symbolIcon(QStringLiteral("minus.circle"), secondary));
    }
    hint_->setText(hint);
    setTextColor(hint_, secondary);
}

QStringList PathRulesEditor::derivedLines() const {
    QStringList lines;
    for (const QLabel* line : derived_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        lines.push_back(line->text());
    }
    return lines;
}

void PathRulesEditor::chainTabOrder(QWidget* before) {
    QWidget* previous = before;
    for (const auto& id : ids_) {
        const Row& row = rows_.at(id);
        for (QWidget* next : {static_cast<QWidget*>(row.from), static_cast<QWidget*>(row.to),
                              static_cast<QWidget*>(row.folder), static_cast<QWidget*>(row.remove)}) {
            setTabOrder(previous, next);
            previous = next;
        }
    }
    setTabOrder(previous, add_);
}

void PathRulesEditor::setNotes(const QString& derived, const QString& problems, const QPalette& colours) {
    if (derived != derivedText_) {
        derivedText_ = derived;
        for (QLabel* old : derived_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            delete old;
        }
        // Store paths are long: each line is shortened in the middle and shown whole as its tooltip.
        for (const QString& text : derived.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            auto* line = new ElidedLabel(derived_, Qt::ElideMiddle);
            line->setFont(scaledFont(font(), 0.9));
            line->setText(text);
            line->setToolTip(text);
            derived_->layout()->addWidget(line);
        }
    }
    derived_->setVisible(!derived.isEmpty());
    for (QLabel* line : derived_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        setTextColor(line, tintColor(Tint::secondary, colours));
    }
    conflicts_->setText(problems);
    conflicts_->setVisible(!problems.isEmpty());
    setTextColor(conflicts_, tintColor(Tint::red, colours));
}

} // namespace wk::ui
