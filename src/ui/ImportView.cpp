#include "ui/ImportView.h"

#include <algorithm>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/ErrorText.h"
#include "import/ImportSessions.h"
#include "import/ImportSummary.h"
#include "ui/Dialogs.h"
#include "ui/ImportTableModel.h"
#include "ui/Theme.h"
#include "ui/UiThread.h"
#include "ui/Widgets.h"

namespace wk::ui {

namespace {

// Long target folders are shortened at their start, so the distinctive end stays readable.
class ElideStartDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

void setChecked(QCheckBox* box, bool on) {
    if (box->isChecked() != on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

void setText(QLineEdit* field, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (field->text() != wanted) {
        const QSignalBlocker block(field);
        field->setText(wanted);
    }
}

QFont scaledFont(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        font.setPixelSize(qRound(font.pixelSize() * factor));
    }
    font.setBold(bold);
    return font;
}

} // namespace

ImportView::ImportView(Dialogs& dialogs, std::optional<std::string> packageToOpen,
                       std::shared_ptr<DesktopAppControl> desktopApp, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), packageToOpen_(std::move(packageToOpen)),
      desktopApp_(std::move(desktopApp)) {
    state_.loc = fromEnvironment();
    setAcceptDrops(true);
    buildWidgets();
    refresh();
}

ImportView::~ImportView() = default;

void ImportView::buildWidgets() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    pages_ = new QStackedWidget(this);
    pages_->addWidget(buildDropZone());
    pages_->addWidget(buildPackageView());
    stack->addWidget(pages_, 1);

    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    spinner_ = new Spinner(progressRow_);
    progress_ = new ElidedLabel(progressRow_);
    progress->addWidget(spinner_);
    progress->addWidget(progress_, 1);
    stack->addWidget(progressRow_);
}

QWidget* ImportView::buildDropZone() {
    dropZone_ = new DropZone(this);
    auto* column = new QVBoxLayout(dropZone_);
    column->setSpacing(14);
    column->addStretch(1);
    dropIcon_ = new QLabel(dropZone_);
    dropIcon_->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Export-Datei (.zip) hierher ziehen oder öffnen"), dropZone_);
    title->setFont(scaledFont(font(), 1.3));
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("dropTitle"));
    auto* note = new QLabel(QStringLiteral("Auch Exporte der Windows-Fassung lassen sich hier importieren."),
                            dropZone_);
    note->setAlignment(Qt::AlignCenter);
    note->setObjectName(QStringLiteral("dropNote"));
    openButton_ = new QPushButton(QStringLiteral("Export-Datei öffnen …"), dropZone_);
    openButton_->setShortcut(QKeySequence::Open);
    column->addWidget(dropIcon_);
    column->addWidget(title);
    column->addWidget(note);
    column->addWidget(openButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(openButton_, &QPushButton::clicked, this, [this] { openPackagePanel(); });
    return dropZone_;
}

QWidget* ImportView::buildPackageView() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout();
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    fileName_ = new ElidedLabel(page, Qt::ElideMiddle);
    fileName_->setFont(scaledFont(font(), 1.0, true));
    summary_ = new QLabel(page);
    summary_->setWordWrap(true);
    names->addWidget(fileName_);
    names->addWidget(summary_);
    otherFile_ = new QPushButton(QStringLiteral("Andere Datei …"), page);
    header->addLayout(names, 1);
    header->addWidget(otherFile_, 0, Qt::AlignTop);
    column->addLayout(header);
    connect(otherFile_, &QPushButton::clicked, this, [this] { openPackagePanel(); });

    // Path rules.
    rulesBox_ = new QGroupBox(QStringLiteral("Pfade umschreiben"), page);
    rulesLayout_ = new QVBoxLayout(rulesBox_);
    rulesLayout_->setContentsMargins(8, 8, 8, 8);
    rulesLayout_->setSpacing(6);
    auto* addRow = new QHBoxLayout();
    addRule_ = new QPushButton(QStringLiteral("Regel hinzufügen"), rulesBox_);
    hint_ = new QLabel(rulesBox_);
    hint_->setFont(scaledFont(font(), 0.9));
    hint_->setWordWrap(true);
    addRow->addWidget(addRule_);
    addRow->addWidget(hint_, 1);
    rulesLayout_->addLayout(addRow);
    column->addWidget(rulesBox_);
    connect(addRule_, &QPushButton::clicked, this, [this] {
        addRule(state_);
        refresh();
    });

    // Account picker.
    accountRow_ = new QWidget(page);
    auto* accountLayout = new QHBoxLayout(accountRow_);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    auto* accountLabel = new QLabel(QStringLiteral("Konto"), accountRow_);
    accountPicker_ = new QComboBox(accountRow_);
    accountPicker_->setMaximumWidth(520 - accountLabel->sizeHint().width() - 6);
    accountPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    accountLabel->setBuddy(accountPicker_);
    accountLayout->addWidget(accountLabel);
    accountLayout->addWidget(accountPicker_, 1);
    accountLayout->addStretch(1);
    column->addWidget(accountRow_);
    connect(accountPicker_, &QComboBox::activated, this, [this](int index) {
        state_.accountId = accountPicker_->itemData(index).toString().toStdString();
        refresh();
    });

    // Session table.
    model_ = new ImportTableModel(
        [this](const std::string& id, bool on) {
            setRowSelected(state_, id, on);
            refresh();
        },
        this);
    table_ = makeSessionTable(page, model_);
    table_->setItemDelegateForColumn(static_cast<int>(ImportColumn::folder), new ElideStartDelegate(table_));
    QHeaderView* columns = table_->horizontalHeader();
    columns->setSectionResizeMode(static_cast<int>(ImportColumn::folder), QHeaderView::Interactive);
    columns->resizeSection(static_cast<int>(ImportColumn::folder), 320);
    columns->setSectionResizeMode(static_cast<int>(ImportColumn::status), QHeaderView::Interactive);
    // Wide enough for the longest status text, which would otherwise lose its end.
    ImportPreview present;
    present.alreadyPresent = true;
    const int cellMargins =
        2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1);
    const int longestStatus =
        table_->fontMetrics().horizontalAdvance(QString::fromStdString(importStatusText(present, false)));
    columns->resizeSection(static_cast<int>(ImportColumn::status),
                           std::max(170, longestStatus + cellMargins + 8));
    column->addWidget(table_, 1);

    // Options and buttons.
    auto* options = new QHBoxLayout();
    overwrite_ = new QCheckBox(QStringLiteral("Vorhandene überschreiben"), page);
    overwrite_->setToolTip(QString::fromUtf8(kOverwriteTooltip));
    includeMemory_ = new QCheckBox(QStringLiteral("Projekt-Memory"), page);
    includeFileHistory_ = new QCheckBox(QStringLiteral("Dateiversionen"), page);
    includeFolders_ = new QCheckBox(QStringLiteral("Projektordner anlegen"), page);
    includeFolders_->setToolTip(QString::fromUtf8(kFoldersTooltip));
    all_ = new QPushButton(QStringLiteral("Alle"), page);
    none_ = new QPushButton(QStringLiteral("Keine"), page);
    import_ = new QPushButton(QStringLiteral("Importieren"), page);
    import_->setDefault(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{overwrite_, includeMemory_, includeFileHistory_, includeFolders_}) {
        options->addWidget(w);
    }
    options->addStretch(1);
    options->addWidget(all_);
    options->addWidget(none_);
    options->addWidget(import_);
    column->addLayout(options);

    noAccount_ = new QLabel(QString::fromUtf8(kNoAccountText), page);
    noAccount_->setWordWrap(true);
    column->addWidget(noAccount_);

    connect(overwrite_, &QCheckBox::toggled, this, [this](bool on) {
        state_.overwrite = on;
        refresh();
    });
    connect(includeMemory_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeMemory = on;
        refresh();
    });
    connect(includeFileHistory_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeFileHistory = on;
        refresh();
    });
    connect(includeFolders_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeFolders = on;
        refresh();
    });
    connect(all_, &QPushButton::clicked, this, [this] {
        selectAllRows(state_);
        refresh();
    });
    connect(none_, &QPushButton::clicked, this, [this] {
        selectNoRows(state_);
        refresh();
    });
    connect(import_, &QPushButton::clicked, this, [this] { requestImport(); });
    return page;
}

ImportView::RuleRow ImportView::makeRuleRow(const std::string& id) {
    RuleRow r;
    r.row = new QWidget(rulesBox_);
    auto* layout = new QHBoxLayout(r.row);
    layout->setContentsMargins(0, 0, 0, 0);
    r.from = new QLineEdit(r.row);
    r.from->setPlaceholderText(QStringLiteral("Pfad auf dem Quellrechner"));
    // A file dropped anywhere on the screen opens it as a package, also over the rule fields.
    r.from->setAcceptDrops(false);
    r.arrow = new QLabel(r.row);
    r.to = new QLineEdit(r.row);
    r.to->setPlaceholderText(QStringLiteral("Pfad auf diesem Mac"));
    r.to->setAcceptDrops(false);
    r.folder = new QToolButton(r.row);
    r.folder->setToolTip(QStringLiteral("Ordner wählen"));
    r.remove = new QToolButton(r.row);
    r.remove->setAutoRaise(true);
    layout->addWidget(r.from, 1);
    layout->addWidget(r.arrow);
    layout->addWidget(r.to, 1);
    layout->addWidget(r.folder);
    layout->addWidget(r.remove);
    connect(r.from, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        setRuleText(state_, id, true, text.toStdString());
        refresh();
    });
    connect(r.to, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        setRuleText(state_, id, false, text.toStdString());
        refresh();
    });
    connect(r.folder, &QToolButton::clicked, this, [this, id] { chooseRuleTarget(id); });
    connect(r.remove, &QToolButton::clicked, this, [this, id] {
        removeRule(state_, id);
        refresh();
    });
    return r;
}

void ImportView::refreshRules() {
    std::vector<std::string> ids;
    for (const auto& rule : state_.rules) {
        ids.push_back(rule.id);
    }
    if (ids != shownRuleIds_) {
        // Rows are rebuilt only when rules come or go, so typing never loses the cursor. A row may
        // be the sender of the click that removed it, so it goes away after the event.
        for (auto& [id, row] : ruleRows_) {
            row.row->hide();
            row.row->deleteLater();
        }
        ruleRows_.clear();
        int position = 0;
        for (const auto& id : ids) {
            if (ruleRows_.count(id) != 0) {
                continue; // an id twice gets one row
            }
            RuleRow row = makeRuleRow(id);
            rulesLayout_->insertWidget(position++, row.row);
            ruleRows_.emplace(id, row);
        }
        shownRuleIds_ = ids;
    }
    const QColor secondary = tintColor(Tint::secondary, palette());
    for (const auto& rule : state_.rules) {
        RuleRow& row = ruleRows_.at(rule.id);
        setText(row.from, rule.from);
        setText(row.to, rule.to);
        row.arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.right"), secondary, 14, devicePixelRatioF()));
        row.folder->setIcon(symbolIcon(QStringLiteral("folder"), tintColor(Tint::text, palette())));
        row.remove->setIcon(symbolIcon(QStringLiteral("minus.circle"), secondary));
    }
}

QLineEdit* ImportView::ruleFromField(int index) const {
    return ruleRows_.at(state_.rules.at(static_cast<std::size_t>(index)).id).from;
}
QLineEdit* ImportView::ruleToField(int index) const {
    return ruleRows_.at(state_.rules.at(static_cast<std::size_t>(index)).id).to;
}
QToolButton* ImportView::ruleFolderButton(int index) const {
    return ruleRows_.at(state_.rules.at(static_cast<std::size_t>(index)).id).folder;
}
QToolButton* ImportView::ruleRemoveButton(int index) const {
    return ruleRows_.at(state_.rules.at(static_cast<std::size_t>(index)).id).remove;
}
QLabel* ImportView::progressLabel() const {
    return progress_;
}
bool ImportView::showsDropZone() const {
    return pages_->currentIndex() == 0;
}

void ImportView::refresh() {
    const QColor secondary = tintColor(Tint::secondary, palette());
    pages_->setCurrentIndex(state_.package ? 1 : 0);
    dropZone_->setTargeted(state_.dropTargeted);
    dropIcon_->setPixmap(
        symbolPixmap(QStringLiteral("tray.and.arrow.down"), secondary, 44, devicePixelRatioF()));
    setTextColor(dropZone_->findChild<QLabel*>(QStringLiteral("dropNote")), secondary);

    if (state_.package) {
        fileName_->setText(QString::fromStdString(state_.package->zip.filename().string()));
        summary_->setText(QString::fromStdString(packageSummaryLine(state_.package->manifest)));
        setTextColor(summary_, secondary);
        refreshRules();
        hint_->setText(QString::fromStdString(rulesHint(state_)));
        setTextColor(hint_, secondary);

        accountRow_->setVisible(showsAccountPicker(state_));
        bool same = accountPicker_->count() == static_cast<int>(state_.accounts.size());
        for (int i = 0; same && i < accountPicker_->count(); ++i) {
            same = accountPicker_->itemData(i).toString().toStdString() == state_.accounts[i].id() &&
                   accountPicker_->itemText(i).toStdString() == state_.accounts[i].label();
        }
        if (!same) {
            const QSignalBlocker block(accountPicker_);
            accountPicker_->clear();
            for (const auto& account : state_.accounts) {
                accountPicker_->addItem(QString::fromStdString(account.label()),
                                        QString::fromStdString(account.id()));
            }
        }
        {
            const QSignalBlocker block(accountPicker_);
            accountPicker_->setCurrentIndex(
                accountPicker_->findData(QString::fromStdString(state_.accountId)));
        }

        model_->setRows(previews(state_), state_.selected, state_.overwrite, state_.includeFolders,
                        palette());
        setChecked(overwrite_, state_.overwrite);
        setChecked(includeMemory_, state_.includeMemory);
        setChecked(includeFileHistory_, state_.includeFileHistory);
        setChecked(includeFolders_, state_.includeFolders);
        includeFolders_->setVisible(showsFoldersOption(state_));
        import_->setEnabled(importEnabled(state_));
        noAccount_->setVisible(showsNoAccountWarning(state_));
        setTextColor(noAccount_, tintColor(Tint::orange, palette()));
    } else {
        import_->setEnabled(false);
    }

    progressRow_->setVisible(showsProgressRow(state_));
    spinner_->setVisible(state_.busy || state_.opening);
    progress_->setText(QString::fromStdString(progressText(state_)));
    setTextColor(progress_, secondary);
}

void ImportView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && model_ != nullptr) {
        refresh();
    }
}

void ImportView::appear() {
    if (!state_.package && packageToOpen_ && !state_.opening) {
        // A relative path counts from the working directory the program was started in.
        std::error_code error;
        auto path = std::filesystem::absolute(std::filesystem::path(*packageToOpen_), error);
        loadPackage(error ? std::filesystem::path(*packageToOpen_) : path);
    }
}

void ImportView::openPackagePanel() {
    const auto chosen = dialogs_.openFile(this, QStringLiteral("Export-Datei öffnen"),
                                          downloadsFolder().value_or(std::filesystem::path()),
                                          QStringLiteral("ZIP-Archiv (*.zip)"));
    if (chosen) {
        loadPackage(*chosen);
    }
}

bool ImportView::handleDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty()) {
        return false;
    }
    const QUrl first = urls.front();
    if (first.isLocalFile()) {
        loadPackage(toPath(first.toLocalFile()));
    }
    return true;
}

void ImportView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data != nullptr && data->hasUrls() && !data->urls().isEmpty() && data->urls().front().isLocalFile()) {
        event->acceptProposedAction();
        state_.dropTargeted = true;
        refresh();
    }
}

void ImportView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    state_.dropTargeted = false;
    refresh();
}

void ImportView::dropEvent(QDropEvent* event) {
    state_.dropTargeted = false;
    refresh();
    if (event->mimeData() != nullptr && handleDrop(event->mimeData()->urls())) {
        event->acceptProposedAction();
    }
}

void ImportView::loadPackage(const std::filesystem::path& zip) {
    if (state_.opening) {
        return; // one opening at a time
    }
    state_.opening = true;
    refresh();
    const QPointer<ImportView> self(this);
    std::thread([self, zip] {
        ImportPackagePtr package;
        std::exception_ptr error;
        try {
            package = openPackage(zip);
        } catch (...) {
            error = std::current_exception();
        }
        postToUi(self, [package, error](ImportView& view) {
            view.state_.opening = false;
            if (package) {
                applyOpenedPackage(view.state_, package, listAccounts(view.state_.loc));
            } else {
                view.state_.errorText = userMessage(error);
            }
            view.refresh();
            view.presentAlerts();
            emit view.packageOpeningFinished();
        });
    }).detach();
}

void ImportView::chooseRuleTarget(const std::string& id) {
    const auto folder = dialogs_.chooseFolder(this, QStringLiteral("Ordner wählen"));
    if (folder) {
        setRuleTarget(state_, id, *folder);
        refresh();
    }
}

bool ImportView::triggerDefaultAction() {
    if (!state_.package || !importEnabled(state_)) {
        return false;
    }
    requestImport();
    return true;
}

void ImportView::requestImport() {
    if (desktopApp_ && isDesktopAppRunning(*desktopApp_)) {
        state_.askQuitClaude = true;
        refresh();
        askToQuit();
        return;
    }
    startImport();
}

void ImportView::askToQuit() {
    if (questionOpen_) {
        return;
    }
    questionOpen_ = true;
    const QPointer<ImportView> self(this);
    dialogs_.question(this, QString::fromUtf8(kAppRunningTitle), QString::fromUtf8(kAppRunningAdvice),
                      {QStringLiteral("Claude beenden und importieren"),
                       QStringLiteral("Trotzdem importieren"), QStringLiteral("Abbrechen")},
                      2, [self](int answer) {
                          if (!self) {
                              return;
                          }
                          self->questionOpen_ = false;
                          self->state_.askQuitClaude = false;
                          self->refresh();
                          if (answer == 0) {
                              self->quitDesktopAppAndImport();
                          } else if (answer == 1) {
                              self->startImport();
                          }
                      });
}

void ImportView::quitDesktopAppAndImport() {
    const QPointer<ImportView> self(this);
    std::thread([self, control = desktopApp_, schedule = quitSchedule_] {
        const bool quit = !control || quitDesktopApp(*control, schedule);
        postToUi(self, [quit](ImportView& view) {
            if (quit) {
                view.startImport();
                return;
            }
            view.state_.errorText = kQuitFailedText;
            view.refresh();
            view.presentAlerts();
        });
    }).detach();
}

void ImportView::startImport() {
    if (state_.busy) {
        return;
    }
    const auto account = selectedAccount(state_);
    if (!state_.package || !account) {
        return;
    }
    // The import works on these copies; the package pointer keeps its extracted folder alive even
    // if another package is opened meanwhile.
    ImportPackagePtr package = state_.package;
    std::set<std::string> selected = state_.selected;
    PathMapper mapper = makePathMapper(state_);
    const ImportOptions options = importOptions(state_);
    ClaudeLocations loc = state_.loc;
    state_.busy = true;
    refresh();

    const QPointer<ImportView> self(this);
    std::thread([=, account = *account] {
        try {
            const ImportResult result = importSessions(*package, selected, mapper, account, options, loc,
                                                       [self](const std::string& text) {
                                                           postToUi(self, [text](ImportView& view) {
                                                               view.state_.status = text;
                                                               view.refresh();
                                                           });
                                                       });
            const std::string summary = importSummaryText(result);
            postToUi(self, [summary](ImportView& view) {
                view.state_.busy = false;
                view.state_.status.clear();
                view.state_.resultText = summary;
                view.state_.accounts = listAccounts(view.state_.loc);
                view.refresh();
                view.presentAlerts();
            });
        } catch (...) {
            postToUi(self, [error = std::current_exception()](ImportView& view) {
                view.state_.busy = false;
                view.state_.status.clear();
                view.state_.errorText = userMessage(error);
                view.refresh();
                view.presentAlerts();
            });
        }
    }).detach();
}

void ImportView::presentAlerts() {
    if (alertOpen_) {
        return;
    }
    const bool failure = state_.errorText.has_value();
    if (!failure && !state_.resultText) {
        return;
    }
    alertOpen_ = true;
    const QPointer<ImportView> self(this);
    dialogs_.alert(this, failure ? AlertKind::failure : AlertKind::result,
                   failure ? QStringLiteral("Import fehlgeschlagen") : QStringLiteral("Import abgeschlossen"),
                   QString::fromStdString(failure ? *state_.errorText : *state_.resultText), [self, failure] {
                       if (!self) {
                           return;
                       }
                       self->alertOpen_ = false;
                       if (failure) {
                           self->state_.errorText.reset();
                       } else {
                           self->state_.resultText.reset();
                       }
                       self->refresh();
                       self->presentAlerts();
                   });
}

} // namespace wk::ui
