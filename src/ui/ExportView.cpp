/*
 * Runs the export screen around one ExportState: input handlers write to state_ and call
 * refresh(), which sets the widgets from it. An export goes from startExport() through an optional
 * secret scan and question to chooseDestinationAndExport(), and ends in finishExport() or
 * failExport(). Scan and export run in the background on copies of the sessions and options, and
 * their callbacks bring the result back to the view. state_.busy spans each of these two jobs, and
 * the shared flag stop_ asks the running one to end. Callbacks that may outlive the view hold a
 * QPointer and test it first.
 */
#include "ui/ExportView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Display.h"
#include "core/ErrorText.h"
#include "export/ExportChoices.h"
#include "export/ExportSecrets.h"
#include "ui/Dialogs.h"
#include "ui/ExportTableModel.h"
#include "ui/Theme.h"
#include "ui/UiThread.h"
#include "ui/Widgets.h"

namespace wk::ui {

namespace {

// The tint comes from the parent's palette; the widget's own is used only when it has no parent.
void setSecondary(QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    setTextColor(widget,
                 tintColor(Tint::secondary, parent != nullptr ? parent->palette() : widget->palette()));
}

} // namespace

ExportView::ExportView(Dialogs& dialogs, ClaudeLocations locations, long long preselectCount,
                       ExportFunction exporter, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), locations_(std::move(locations)), preselectCount_(preselectCount),
      exporter_(std::move(exporter)) {
    // An empty function selects the real export, so exporter_ can be called later without a test.
    if (!exporter_) {
        exporter_ = [](const std::vector<LocalSession>& sessions, const ExportOptions& options,
                       const ClaudeLocations& where, const std::filesystem::path& destination,
                       const RunControl& control) {
            return exportPackage(sessions, options, where, destination, control);
        };
    }
    // refresh() uses the widgets without null checks, so they must exist first. Sessions are not
    // loaded here but in appear().
    buildWidgets();
    refresh();
}

ExportView::~ExportView() = default;

void ExportView::buildWidgets() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // Toolbar.
    auto* toolbar = new QHBoxLayout();
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Suchen"));
    filter_->setAccessibleName(QStringLiteral("Sitzungen suchen (Titel oder Ordner)"));
    filter_->setClearButtonEnabled(true);
    filter_->setMaximumWidth(260);
    kind_ = new QComboBox(this);
    for (const char* text : kKindFilterTexts) {
        kind_->addItem(QString::fromUtf8(text));
    }
    kind_->setToolTip(QStringLiteral("Sitzungen der Desktop-App, aus dem Terminal oder alle zeigen"));
    kind_->setAccessibleName(QStringLiteral("Art der Sitzungen"));
    showArchived_ = new QCheckBox(QStringLiteral("Archivierte zeigen"), this);
    all_ = new QPushButton(QStringLiteral("Alle"), this);
    none_ = new QPushButton(QStringLiteral("Keine"), this);
    reload_ = new QToolButton(this);
    reload_->setToolTip(QStringLiteral("Neu einlesen"));
    reload_->setAccessibleName(QStringLiteral("Neu einlesen"));
    reload_->setAutoRaise(false);
    toolbar->addWidget(filter_, 1);
    toolbar->addWidget(kind_);
    toolbar->addWidget(showArchived_);
    toolbar->addStretch(1);
    toolbar->addWidget(all_);
    toolbar->addWidget(none_);
    toolbar->addWidget(reload_);
    stack->addLayout(toolbar);

    // Table.
    model_ = new ExportTableModel(
        [this](const std::string& id, bool on) {
            // The tick goes into state_ first and returns to the model through refresh(), which
            // passes state_.selected to setRows().
            setSelected(state_, id, on);
            refresh();
        },
        this);
    table_ = makeSessionTable(this, model_);
    table_->setAccessibleName(QStringLiteral("Sitzungen dieses Rechners"));
    table_->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionResizeMode(static_cast<int>(ExportColumn::secrets), QHeaderView::Interactive);
    header->resizeSection(static_cast<int>(ExportColumn::secrets), 110);
    header->setSectionResizeMode(static_cast<int>(ExportColumn::kind), QHeaderView::Interactive);
    header->resizeSection(static_cast<int>(ExportColumn::kind), 100);
    header->setSectionResizeMode(static_cast<int>(ExportColumn::project), QHeaderView::Interactive);
    header->resizeSection(static_cast<int>(ExportColumn::project), 160);
    header->setSectionResizeMode(static_cast<int>(ExportColumn::lastActivity), QHeaderView::Interactive);
    header->resizeSection(static_cast<int>(ExportColumn::lastActivity), 150);
    header->setSectionResizeMode(static_cast<int>(ExportColumn::size), QHeaderView::Interactive);
    header->resizeSection(static_cast<int>(ExportColumn::size), 80);
    stack->addWidget(table_, 1);

    // Options row.
    auto* options = new QHBoxLayout();
    includeMemory_ = new QCheckBox(QStringLiteral("Projekt-Memory"), this);
    includeFileHistory_ = new QCheckBox(QStringLiteral("Dateiversionen"), this);
    includeFileHistory_->setToolTip(QString::fromUtf8(kFileHistoryTooltip));
    includeFolders_ = new QCheckBox(QStringLiteral("Projektordner"), this);
    includeFolders_->setToolTip(QString::fromUtf8(kFoldersOptionTooltip));
    mask_ = new QCheckBox(QStringLiteral("Geheimnisse maskieren"), this);
    mask_->setToolTip(QString::fromUtf8(kMaskOptionTooltip));
    encrypt_ = new QCheckBox(QStringLiteral("Mit Passwort verschlüsseln"), this);
    encrypt_->setToolTip(QString::fromUtf8(kEncryptOptionTooltip));
    summary_ = new QLabel(this);
    export_ = new QPushButton(QStringLiteral("Exportieren …"), this);
    // Drawn as the main action; Return reaches it only from the table or itself.
    export_->setDefault(true);
    // What goes into the package above, how it is protected below.
    auto* contents = new QHBoxLayout();
    contents->addWidget(includeMemory_);
    contents->addWidget(includeFileHistory_);
    contents->addWidget(includeFolders_);
    contents->addStretch(1);
    auto* protection = new QHBoxLayout();
    protection->addWidget(mask_);
    protection->addWidget(encrypt_);
    protection->addStretch(1);
    auto* choices = new QVBoxLayout();
    choices->addLayout(contents);
    choices->addLayout(protection);
    options->addLayout(choices, 1);
    options->addWidget(summary_);
    options->addWidget(export_);
    stack->addLayout(options);

    // Status row.
    statusRow_ = new ProgressRow(this);
    stack->addWidget(statusRow_);
    connect(statusRow_->stopButton(), &QPushButton::clicked, this, [this] { stopWork(); });

    // The handlers are connected only after the widgets are filled. The first addItem() above
    // moves the combo box from index -1 to 0, and a handler connected by then would have
    // overwritten state_.kind with that choice.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.filter = text.toStdString();
        refresh();
    });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int choice) {
        state_.kind = kindOfFilterChoice(choice);
        refresh();
    });
    connect(showArchived_, &QCheckBox::toggled, this, [this](bool on) {
        state_.showArchived = on;
        refresh();
    });
    connect(all_, &QPushButton::clicked, this, [this] {
        selectAllVisible(state_);
        refresh();
    });
    connect(none_, &QPushButton::clicked, this, [this] {
        selectNone(state_);
        refresh();
    });
    connect(reload_, &QToolButton::clicked, this, [this] { reloadSessions(); });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        // The section number is the ExportColumn value, because the enum counts from 0 in column
        // order: section 3 is kind, section 6 is size. A new column must keep the two in step.
        sortByColumn(state_, static_cast<ExportColumn>(section));
        refresh();
    });
    // What the export packs decides what the scan reads.
    connect(includeMemory_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeMemory = on;
        scanSecretsForTable();
        refresh();
    });
    connect(includeFileHistory_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeFileHistory = on;
        scanSecretsForTable();
        refresh();
    });
    // Unlike the two toggles above, this one and the next two start no new scan; the findings in
    // state_.secrets stay as they are.
    connect(mask_, &QCheckBox::toggled, this, [this](bool on) {
        state_.maskSecrets = on;
        refresh();
    });
    connect(encrypt_, &QCheckBox::toggled, this, [this](bool on) {
        state_.encrypt = on;
        refresh();
    });
    connect(includeFolders_, &QCheckBox::toggled, this, [this](bool on) {
        state_.includeFolders = on;
        refresh();
    });
    connect(export_, &QPushButton::clicked, this, [this] { startExport(); });
}

QWidget* ExportView::statusRow() const {
    return statusRow_;
}

QLabel* ExportView::statusLabel() const {
    return statusRow_->label();
}

// Makes the widgets match state_ and may be called at any time on the UI thread. It must not set
// off the input handlers, since those write to state_ and call refresh() again; hence the signal
// blockers.
void ExportView::refresh() {
    // While the user types, the handler has already stored the same text, so the field is left
    // alone. Setting it again would move the cursor to the end in the middle of an edit.
    if (filter_->text().toStdString() != state_.filter) {
        const QSignalBlocker block(filter_);
        filter_->setText(QString::fromStdString(state_.filter));
    }
    if (kind_->currentIndex() != filterChoiceOfKind(state_.kind)) {
        const QSignalBlocker block(kind_);
        kind_->setCurrentIndex(filterChoiceOfKind(state_.kind));
    }
    setCheckedQuietly(showArchived_, state_.showArchived);
    setCheckedQuietly(includeMemory_, state_.includeMemory);
    setCheckedQuietly(includeFileHistory_, state_.includeFileHistory);
    setCheckedQuietly(includeFolders_, state_.includeFolders);
    setCheckedQuietly(mask_, state_.maskSecrets);
    setCheckedQuietly(encrypt_, state_.encrypt);
    reload_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), tintColor(Tint::text, palette())));

    // rows() returns pointers into state_.sessions, which a reload replaces, so the model gets
    // copies. Filling both lists in one loop keeps each secrets cell at the row number of its
    // session.
    std::vector<LocalSession> shown;
    std::vector<std::optional<SecretsCell>> secrets;
    for (const LocalSession* s : rows(state_)) {
        shown.push_back(*s);
        secrets.push_back(secretsCell(state_, *s));
    }
    // The model reset in setRows() would lose the current row, so it runs inside keepCurrentRow().
    // The lambda moves the lists out and is good for one call.
    keepCurrentRow(
        table_, [&] { model_->setRows(std::move(shown), std::move(secrets), state_.selected, palette()); });
    // QHeaderView moves its indicator by its own rule on a click; this sets it to the first
    // comparator in state_, the one that decides the order. The checkbox column gets no indicator.
    if (!state_.sortOrder.empty() && state_.sortOrder.front().column != ExportColumn::check) {
        const QSignalBlocker block(table_->horizontalHeader());
        table_->horizontalHeader()->setSortIndicator(
            static_cast<int>(state_.sortOrder.front().column),
            state_.sortOrder.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }

    summary_->setText(QString::fromStdString(selectionSummary(state_)));
    setSecondary(summary_);
    export_->setEnabled(exportEnabled(state_));
    export_->setText(QString::fromStdString(exportButtonText(state_)));

    // The row stays after the work as long as there is a status text. The last argument turns
    // false as soon as a stop is asked for, while busy stays true until the job has really
    // returned.
    statusRow_->showProgress(state_.busy || !state_.status.empty(), state_.busy,
                             QString::fromStdString(state_.status), state_.busy && !stop_->load());
    // The files an export left out, to read in full where the status line names their count.
    std::string leftOutList;
    if (!state_.busy) {
        for (const auto& line : state_.leftOut) {
            // Puts the line break before each line but the first: "a" and "b" become "a\nb". The
            // list stays empty during work, so an earlier export's files do not appear beside the
            // running status.
            leftOutList += (leftOutList.empty() ? "" : "\n") + line;
        }
    }
    statusRow_->label()->setToolTip(QString::fromStdString(leftOutList));
}

// model_ is tested because a palette event can arrive before buildWidgets() has made the table,
// when refresh() would have nothing to work on.
void ExportView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icons and secondary colours are drawn from the palette; a new palette needs them again.
    if (event->type() == QEvent::PaletteChange && model_ != nullptr) {
        refresh();
    }
}

// Loads only while the list is empty, so coming back to the screen keeps the earlier scan. The
// preselection comes after loading because it ticks visible rows, and there are none before.
void ExportView::appear() {
    if (state_.sessions.empty()) {
        reloadSessions();
    }
    if (preselectCount_ > 0) {
        applyPreselection(state_, preselectCount_);
    }
    refresh();
}

void ExportView::reloadSessions() {
    // The order matters: the secret scan copies state_.sessions, so the new list must be in place.
    // Sessions are read right here in the call, the secrets in the background, so the rows appear
    // first and their findings later.
    applyReload(state_, loadSessions(locations_), locations_);
    scanSecretsForTable();
    refresh();
}

void ExportView::scanSecretsForTable() {
    // Old findings go at once, since they belong to the previous list or options. Each scan takes
    // a new number: if scans 5 and 6 overlap, the result of 5 finds secretsGeneration_ at 6 and is
    // dropped, whichever ends first.
    state_.secrets.reset();
    const int generation = ++secretsGeneration_;
    runInBackground(
        this,
        [sessions = state_.sessions, options = exportOptionsOf(state_), locations = locations_] {
            return scanExportSecrets(sessions, options, locations).sessions;
        },
        [generation](ExportView& view, Outcome<std::map<std::string, SecretSummary>> scanned) {
            if (generation != view.secretsGeneration_) {
                return; // the list or the options changed meanwhile; a newer scan is on its way
            }
            // A scan that failed shows no shields; the export's own scan reports what it meets.
            view.state_.secrets =
                scanned.error ? std::map<std::string, SecretSummary>{} : std::move(scanned.value);
            view.refresh();
            emit view.secretsScanned();
        });
}

// The result tells the caller whether the action was taken up, not whether an export will be
// written: the user can still cancel, or an error can follow.
bool ExportView::triggerDefaultAction() {
    if (!exportEnabled(state_)) {
        return false;
    }
    startExport();
    return true;
}

// Only asks for the end: the job sees the flag through stopRequested, and busy stays true until
// its callback runs. Without running work it does nothing.
void ExportView::stopWork() {
    if (state_.busy) {
        stop_->store(true);
        // "Stoppen" hides when the work ends; the focus goes to the table, not on to the search.
        if (statusRow_->stopButton()->hasFocus()) {
            table_->setFocus(Qt::OtherFocusReason);
        }
        refresh();
    }
}

// Call it after refresh(), which enables the export button again; before that the button would
// count as disabled and the focus would go to the table. The remembered widget is used once and
// then forgotten.
void ExportView::restoreFocus() {
    QWidget* target = focusBefore_;
    focusBefore_ = nullptr;
    if (target == nullptr || !target->isVisible() || !target->isEnabled()) {
        target = table_;
    }
    target->setFocus(Qt::OtherFocusReason);
}

void ExportView::startExport() {
    if (!exportEnabled(state_)) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    // Only a widget inside this view is remembered, so that the focus is not pulled to another
    // part of the window afterwards.
    focusBefore_ = focus != nullptr && isAncestorOf(focus) ? focus : nullptr;
    // Checked before anything is scanned or asked, because a package can't hold the same session
    // twice and the user has to change the ticks first.
    if (const auto twice = sameSessionTwice(state_)) {
        state_.errorText = *twice;
        presentError();
        return;
    }
    if (!asksAboutSecrets(state_)) {
        chooseDestinationAndExport();
        return;
    }
    // What is about to be packed is searched first, so the question comes before any file is chosen.
    state_.busy = true;
    // The same flag serves every run and stays true after a stop, so without this the new job
    // would be told to stop at once.
    stop_->store(false);
    // The export button is about to be disabled and would pass the focus on down the tab order.
    if (focus == export_) {
        table_->setFocus(Qt::OtherFocusReason);
    }
    refresh();
    runInBackground(
        this,
        [self = QPointer<ExportView>(this), snapshot = selectedSessions(state_),
         options = exportOptionsOf(state_), locations = locations_, stop = stop_] {
            return scanExportSecrets(snapshot, options, locations, progressControl(self, stop));
        },
        [](ExportView& view, const Outcome<ExportSecretScan>& scanned) {
            if (scanned.error) {
                view.failExport(scanned.error);
                return;
            }
            // The scan is over, so the screen becomes usable again before the question or the file
            // dialog opens; chooseDestinationAndExport() sets busy anew.
            view.state_.busy = false;
            view.state_.status.clear();
            view.refresh();
            if (scanned.value.sessions.empty()) {
                view.chooseDestinationAndExport();
                return;
            }
            QStringList buttons;
            for (const char* text : kSecretsChoiceTexts) {
                buttons << QString::fromUtf8(text);
            }
            const QPointer<ExportView> self(&view);
            // The answer is the button's index and is cast straight to SecretsChoice, so
            // kSecretsChoiceTexts must keep the enum's order: index 1 is mask, index 3 cancel. The
            // choice may switch an option in state_, so refresh() shows it before the export reads
            // the options.
            view.dialogs_.question(
                &view, QString::fromUtf8(kSecretsQuestionTitle),
                QString::fromStdString(secretScanText(scanned.value) + "\n\n" + kSecretsQuestionAdvice),
                buttons, static_cast<int>(SecretsChoice::cancel), [self](int answer) {
                    if (!self) {
                        return;
                    }
                    const bool goOn = applySecretsChoice(self->state_, static_cast<SecretsChoice>(answer));
                    self->refresh();
                    if (goOn) {
                        self->chooseDestinationAndExport();
                    } else {
                        self->restoreFocus();
                    }
                });
        });
}

// Called from within the background jobs, so it must not touch the view itself: the progress text
// goes through newestProgressOnUi(), and the stop test reads only the atomic flag.
RunControl ExportView::progressControl(const QPointer<ExportView>& self,
                                       const std::shared_ptr<std::atomic<bool>>& stop) {
    return RunControl{.progress = newestProgressOnUi(self,
                                                     [](ExportView& view, std::string text) {
                                                         view.state_.status = std::move(text);
                                                         view.refresh();
                                                     }),
                      .stopRequested = [stop] { return stop->load(); }};
}

// Asks for the destination and then, if encrypting, for the passphrase. Cancelling either one ends
// the attempt before busy is set, so state_ is unchanged and workEnded() is not emitted.
void ExportView::chooseDestinationAndExport() {
    const std::filesystem::path proposed =
        panelStartFolder(locations_.home) / proposedExportName(localTimestamp("yyyy-MM-dd"), state_.encrypt);
    const auto destination =
        dialogs_.saveFile(this, QStringLiteral("Exportieren"), proposed,
                          state_.encrypt ? QStringLiteral("Verschlüsselte Export-Datei (*.zip.age *.age)")
                                         : QStringLiteral("ZIP-Archiv (*.zip)"));
    if (!destination) {
        return;
    }
    ExportOptions options = exportOptionsOf(state_);
    if (state_.encrypt) {
        auto passphrase = dialogs_.newPassphrase(this);
        if (!passphrase) {
            return;
        }
        // The passphrase goes only into this run's options, never into state_. Without encryption
        // encryptTo is left as exportOptionsOf() made it.
        options.encryptTo.emplace().passphrase = std::move(*passphrase);
    }

    // From here on the export is fixed: later ticks, option changes or a reload do not reach it.
    // The count is taken now because the list is moved into the job below.
    std::vector<LocalSession> snapshot = selectedSessions(state_);
    const std::size_t count = snapshot.size();
    state_.busy = true;
    stop_->store(false);
    // Asked anew instead of using focusBefore_, since the dialogs may have moved the focus in the
    // meantime. The button is disabled by the refresh() that follows.
    if (QApplication::focusWidget() == export_) {
        table_->setFocus(Qt::OtherFocusReason);
    }
    refresh();

    runInBackground(
        this,
        [self = QPointer<ExportView>(this), snapshot = std::move(snapshot), options = std::move(options),
         locations = locations_, destination = *destination, exporter = exporter_, stop = stop_] {
            return exporter(snapshot, options, locations, destination, progressControl(self, stop));
        },
        [count, destination = *destination](ExportView& view, const Outcome<ExportResult>& outcome) {
            if (outcome.error) {
                view.failExport(outcome.error);
            } else {
                view.finishExport(count, destination, outcome.value.leftOut);
            }
        });
}

void ExportView::finishExport(std::size_t count, const std::filesystem::path& destination,
                              const std::vector<std::filesystem::path>& leftOut) {
    state_.busy = false;
    state_.status = exportDoneText(count, destination, leftOut.size());
    // The previous export's list is dropped first, so the tooltip matches the count in the new
    // status line.
    state_.leftOut.clear();
    for (const auto& file : leftOut) {
        state_.leftOut.push_back(leftOutText(file));
    }
    refresh();
    restoreFocus();
    const QPointer<ExportView> self(this);
    // The callback adds the failure to the status that is already showing. workEnded() does not
    // wait for it: the package is written, whether or not it can be shown.
    dialogs_.revealFile(destination, [self, folder = destination.parent_path()] {
        if (self) {
            self->state_.status += " – " + revealFailedText(folder);
            self->refresh();
        }
    });
    emit workEnded();
}

// Needs a non-null error, as rethrowing a null pointer is undefined; both callers test it first.
// Rethrowing is the way to tell the type: ExportStopped ends quietly with a status text, anything
// else becomes an alert.
void ExportView::failExport(const std::exception_ptr& error) {
    state_.busy = false;
    state_.status.clear();
    try {
        std::rethrow_exception(error);
    } catch (const ExportStopped&) {
        state_.status = kExportStoppedText;
        refresh();
        restoreFocus();
        emit workEnded();
        return;
    } catch (...) {
        state_.errorText = userMessage(error);
    }
    refresh();
    // Focus and workEnded() are left to the alert's closing callback, so on this path the work
    // counts as ended only once the user has closed the message.
    presentError();
}

void ExportView::presentError() {
    // alertOpen_ keeps a second alert from opening on top of the first. errorText stays set while
    // the alert is open and is cleared when it closes.
    if (!state_.errorText || alertOpen_) {
        return;
    }
    alertOpen_ = true;
    const QPointer<ExportView> self(this);
    dialogs_.alert(this, AlertKind::failure, QStringLiteral("Export fehlgeschlagen"),
                   QString::fromStdString(*state_.errorText), [self] {
                       if (!self) {
                           return;
                       }
                       self->alertOpen_ = false;
                       self->state_.errorText.reset();
                       self->refresh();
                       self->restoreFocus();
                       // Emitted last, when state, widgets and focus are settled for whoever
                       // listens.
                       emit self->workEnded();
                   });
}

} // namespace wk::ui
