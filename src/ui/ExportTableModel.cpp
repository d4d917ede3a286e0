/*
 * Answers the view's questions about the export rows, picked first by column and then by role.
 * setRows() replaces the whole content under a model reset, and data() reads from those copies, so
 * a change in ExportState shows up only after the next setRows(). Rows and secrets cells belong
 * together by row number, ticks by key. The checkbox column is handed on to checkData() and
 * checkHeader(), while rowKey() and rowTitle() supply a row's identity and name.
 */
#include "ui/ExportTableModel.h"

#include <QPainter>
#include <QPixmap>

#include "core/Display.h"
#include "core/UnicodeText.h"
#include "ui/ExportModel.h"
#include "ui/Theme.h"

namespace wk::ui {

namespace {

// The title cell's icons side by side, 4 px apart, as one pixmap.
QPixmap titleDecoration(const TitleIcons& icons, const QPalette& palette) {
    std::vector<QPixmap> parts;
    constexpr qreal dpr = 2.0;
    if (icons.archived) {
        parts.push_back(
            symbolPixmap(QStringLiteral("archivebox"), tintColor(Tint::secondary, palette), 14, dpr));
    }
    if (icons.missingTranscripts) {
        parts.push_back(symbolPixmap(QStringLiteral("exclamationmark.triangle"),
                                     tintColor(Tint::orange, palette), 14, dpr));
    }
    // Without this return the empty case would reach the width formula below and give 0 * 14 +
    // (-1) * 4 = -4.
    if (parts.empty()) {
        return {};
    }
    // In logical pixels: two icons need 2 * 14 + 1 * 4 = 32, which makes a pixmap of 64 by 28
    // device pixels at a ratio of 2.
    const int width = static_cast<int>(parts.size()) * 14 + static_cast<int>(parts.size() - 1) * 4;
    QPixmap combined(qRound(width * dpr), qRound(14 * dpr));
    // The ratio has to be set before the painter begins, so that it draws in logical coordinates.
    // The fill is needed because a new QPixmap has undefined content, which would show in the gap
    // between the icons.
    combined.setDevicePixelRatio(dpr);
    combined.fill(Qt::transparent);
    QPainter painter(&combined);
    int x = 0;
    for (const auto& part : parts) {
        painter.drawPixmap(x, 0, part);
        x += 18;
    }
    return combined;
}

} // namespace

ExportTableModel::ExportTableModel(ToggleHandler onToggle, QObject* parent)
    : CheckedRowsModel(std::move(onToggle), parent) {}

// Gives the same key that ExportState::selected holds, so the set handed to setRows() matches the
// rows. The row is not checked here and must be in range.
std::string ExportTableModel::rowKey(int row) const {
    return selectionKey(rows_[static_cast<std::size_t>(row)]);
}

QString ExportTableModel::rowTitle(int row) const {
    return QString::fromStdString(rows_[static_cast<std::size_t>(row)].title);
}

// The reset makes attached views drop their indexes, the current row included; a caller that wants
// to keep the current row has to restore it.
void ExportTableModel::setRows(std::vector<LocalSession> rows,
                               std::vector<std::optional<SecretsCell>> secrets,
                               std::set<std::string> selected, const QPalette& palette) {
    beginResetModel();
    rows_ = std::move(rows);
    secrets_ = std::move(secrets);
    // data() reads secrets_ by row number without a bounds check, so a shorter list is filled up
    // with empty cells and a longer one is cut.
    secrets_.resize(rows_.size());
    selected_ = std::move(selected);
    palette_ = palette;
    endResetModel();
}

int ExportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kExportColumnCount;
}

QVariant ExportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const LocalSession& s = rows_[static_cast<std::size_t>(index.row())];
    // A role that a case does not answer breaks out to the empty QVariant at the end, which leaves
    // it to the view's default.
    switch (static_cast<ExportColumn>(index.column())) {
    case ExportColumn::check:
        return checkData(index.row(), role);
    case ExportColumn::title:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(text::showBidiControls(s.title));
        }
        if (role == Qt::DecorationRole) {
            const QPixmap decoration = titleDecoration(titleIcons(s), palette_);
            // An invalid QVariant means no decoration at all, whereas a null pixmap would still
            // count as a value.
            return decoration.isNull() ? QVariant() : QVariant(decoration);
        }
        if (role == Qt::ToolTipRole) {
            return titleIcons(s).missingTranscripts ? QString::fromUtf8(kMissingTranscriptTooltip)
                                                    : QString::fromStdString(s.title);
        }
        if (role == Qt::AccessibleTextRole) {
            // The icons' meaning in words, for those who do not see them.
            QString text = QString::fromStdString(s.title);
            if (titleIcons(s).archived) {
                text += QStringLiteral(", archiviert");
            }
            if (titleIcons(s).missingTranscripts) {
                text += QStringLiteral(", ") + QString::fromUtf8(kMissingTranscriptTooltip);
            }
            return text;
        }
        break;
    case ExportColumn::secrets: {
        const auto& cell = secrets_[static_cast<std::size_t>(index.row())];
        if (!cell) {
            break;
        }
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(cell->count);
        }
        if (role == Qt::DecorationRole) {
            return symbolPixmap(QStringLiteral("shield.alert"), tintColor(Tint::orange, palette_), 14, 2.0);
        }
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
            return QStringLiteral("Mögliche Geheimnisse: ") + QString::fromStdString(cell->kinds);
        }
        break;
    }
    case ExportColumn::kind: {
        // Marked where it differs: the desktop app's own sessions are the usual case.
        const bool terminal = s.kind == SessionKind::terminal;
        // A desktop row stays blank on screen, but AccessibleTextRole below still names its kind,
        // so a screen reader does not meet an empty cell.
        if (role == Qt::DisplayRole) {
            return terminal ? QString::fromUtf8(kTerminalText) : QString();
        }
        if (role == Qt::DecorationRole && terminal) {
            return symbolPixmap(QStringLiteral("terminal"), tintColor(Tint::secondary, palette_), 14, 2.0);
        }
        if (role == Qt::ToolTipRole && terminal) {
            return QString::fromUtf8(kTerminalTooltip);
        }
        if (role == Qt::AccessibleTextRole) {
            return terminal ? QString::fromUtf8(kTerminalTooltip) : QString::fromUtf8(kDesktopText);
        }
        break;
    }
    case ExportColumn::project:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(text::showBidiControls(projectName(s.cwd)));
        }
        if (role == Qt::ToolTipRole && !s.cwd.empty()) {
            return QString::fromStdString(text::showBidiControls(s.cwd));
        }
        break;
    case ExportColumn::lastActivity:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(lastActivityText(s));
        }
        break;
    case ExportColumn::size:
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(formatByteCount(s.size));
        }
        if (role == Qt::TextAlignmentRole) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        break;
    }
    return {};
}

QVariant ExportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Has to come before the role test below, because checkHeader() is given every role and not
    // just the display text.
    if (orientation == Qt::Horizontal && section == kCheckColumn) {
        return checkHeader(role);
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (static_cast<ExportColumn>(section)) {
    case ExportColumn::check:
        break; // answered above
    case ExportColumn::title:
        return QStringLiteral("Titel");
    case ExportColumn::secrets:
        return QStringLiteral("Geheimnisse");
    case ExportColumn::kind:
        return QStringLiteral("Art");
    case ExportColumn::project:
        return QStringLiteral("Projekt");
    case ExportColumn::lastActivity:
        return QStringLiteral("Zuletzt aktiv");
    case ExportColumn::size:
        return QStringLiteral("Größe");
    }
    return {};
}

} // namespace wk::ui
