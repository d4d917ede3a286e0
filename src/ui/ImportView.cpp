#include "ui/ImportView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "core/ErrorText.h"
#include "import/ImportSessions.h"
#include "import/ImportUndo.h"
#include "package/AgeEncryption.h"
#include "package/AgeKeys.h"
#include "ui/AccountPicker.h"
#include "ui/Dialogs.h"
#include "ui/PackageDropPage.h"
#include "ui/PathRulesEditor.h"
#include "ui/UiThread.h"
#include "ui/Widgets.h"

namespace wk::ui {

ImportView::ImportView(Dialogs& dialogs, ClaudeLocations locations, bool demo,
                       std::optional<std::string> packageToOpen,
                       std::shared_ptr<DesktopAppControl> desktopApp, ImportFunction importer,
                       QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), packageToOpen_(std::move(packageToOpen)),
      importer_(std::move(importer)), desktopApp_(std::move(desktopApp)) {
    if (!importer_) {
        importer_ = [](const ImportPackage& package, const std::set<std::string>& selected,
                       const ImportPlan& plan, const std::optional<AccountDir>& account,
                       const ImportOptions& options, const ClaudeLocations& where,
                       const RunControl& control) {
            return importSessions(package, selected, plan, account, options, where, control);
        };
    }
    state_.loc = std::move(locations);
    state_.demo = demo;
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
    dropZone_ = new PackageDropPage(this);
    connect(dropZone_->openButton(), &QPushButton::clicked, this, [this] { openPackagePanel(); });
    pages_->addWidget(dropZone_);
    page_ = new ImportPackagePage(this);
    wirePackagePage();
    pages_->addWidget(page_);
    stack->addWidget(pages_, 1);

    undoLast_ = new QPushButton(QStringLiteral("Letzten Import rückgängig machen …"), this);
    auto* undoRow = new QHBoxLayout();
    undoRow->addWidget(undoLast_);
    undoRow->addStretch(1);
    stack->addLayout(undoRow);
    connect(undoLast_, &QPushButton::clicked, this, [this] { requestUndo(); });

    progressRow_ = new ProgressRow(this);
    stack->addWidget(progressRow_);
    connect(progressRow_->stopButton(), &QPushButton::clicked, this, [this] { stopWork(); });
}

void ImportView::wirePackagePage() {
    connect(page_, &ImportPackagePage::otherFileRequested, this, [this] { openPackagePanel(); });
    connect(page_, &ImportPackagePage::ruleAddRequested, this, [this] {
        addRule(state_);
        refresh();
        // The new row is where the user goes on typing.
        page_->rulesEditor()
            ->fromField(static_cast<int>(state_.rules.size()) - 1)
            ->setFocus(Qt::OtherFocusReason);
    });
    connect(page_, &ImportPackagePage::ruleRemoveRequested, this, [this](const QString& id) {
        removeRule(state_, id.toStdString());
        refresh();
    });
    connect(page_, &ImportPackagePage::ruleTextEdited, this,
            [this](const QString& id, bool from, const QString& text) {
                setRuleText(state_, id.toStdString(), from, text.toStdString());
                refresh();
            });
    connect(page_, &ImportPackagePage::ruleFolderRequested, this,
            [this](const QString& id) { chooseRuleTarget(id.toStdString()); });
    connect(page_, &ImportPackagePage::accountChosen, this, [this](const QString& id) {
        applyAccountChosen(state_, id.toStdString());
        refresh();
    });
    connect(page_, &ImportPackagePage::rowSelected, this, [this](const std::string& id, bool on) {
        setRowSelected(state_, id, on);
        refresh();
    });
    connect(page_, &ImportPackagePage::divergedChosen, this, [this](DivergedChoice choice) {
        applyDivergedChoice(state_, choice);
        refresh();
    });
    connect(page_, &ImportPackagePage::flagToggled, this, [this](ImportFlag flag, bool on) {
        state_.*flag = on;
        refresh();
    });
    connect(page_, &ImportPackagePage::allRequested, this, [this] {
        selectAllRows(state_);
        refresh();
    });
    connect(page_, &ImportPackagePage::noneRequested, this, [this] {
        selectNoRows(state_);
        refresh();
    });
    connect(page_, &ImportPackagePage::importRequested, this, [this] { requestImport(); });
}

QPushButton* ImportView::openButton() const {
    return dropZone_->openButton();
}
QComboBox* ImportView::accountPicker() const {
    return page_->accountRow()->comboBox();
}
QWidget* ImportView::accountRow() const {
    return page_->accountRow();
}
QLabel* ImportView::progressLabel() const {
    return progressRow_->label();
}
bool ImportView::showsDropZone() const {
    return pages_->currentIndex() == 0;
}

void ImportView::refresh() {
    pages_->setCurrentIndex(state_.package ? 1 : 0);
    dropZone_->setTargeted(state_.dropTargeted);
    page_->showState(state_, palette());

    undoLast_->setVisible(showsUndoButton(state_));
    refreshProgress();
}

void ImportView::refreshProgress() {
    progressRow_->showProgress(showsProgressRow(state_), state_.job != ImportJob::none,
                               QString::fromStdString(progressText(state_)),
                               isWorking(state_) && !state_.stopping);
}

void ImportView::parkFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !isAncestorOf(focus)) {
        return;
    }
    focusBefore_ = focus;
    // A control about to be disabled would hand the focus on to the next one in the tab order,
    // a rule field whose text would then be selected; the table takes it instead.
    if (qobject_cast<QAbstractButton*>(focus) != nullptr) {
        table()->setFocus(Qt::OtherFocusReason);
    }
}

void ImportView::restoreFocus() {
    QWidget* target = focusBefore_;
    focusBefore_ = nullptr;
    if (target == nullptr || !target->isVisible() || !target->isEnabled() ||
        qobject_cast<QLineEdit*>(target) != nullptr) {
        target = table()->isVisible() ? table() : nullptr;
    }
    if (target != nullptr) {
        target->setFocus(Qt::OtherFocusReason);
    }
}

void ImportView::stopWork() {
    if (!isWorking(state_)) {
        return;
    }
    stop_->store(true);
    state_.stopping = true;
    // "Stoppen" hides when the work ends; its focus must not fall on to the next control, a rule
    // field whose whole text a key press would replace.
    if (progressRow_->stopButton()->hasFocus()) {
        table()->setFocus(Qt::OtherFocusReason);
    }
    refresh();
}

void ImportView::findUndoableImport() {
    const auto last = findLastImport(state_.loc);
    state_.lastImport =
        last ? std::optional(UndoOffer{last->journal.createdAt, last->journal.sessions}) : std::nullopt;
}

void ImportView::requestUndo() {
    findUndoableImport();
    refresh();
    if (!state_.lastImport || isWorking(state_) || questionOpen_) {
        return;
    }
    parkFocus();
    questionOpen_ = true;
    const QPointer<ImportView> self(this);
    dialogs_.question(this, QStringLiteral("Letzten Import rückgängig machen?"),
                      QString::fromStdString(undoQuestionText(*state_.lastImport)),
                      {QStringLiteral("Abbrechen"), QStringLiteral("Rückgängig machen")}, 0,
                      [self](int answer) {
                          if (!self) {
                              return;
                          }
                          self->questionOpen_ = false;
                          if (answer != 1) {
                              self->restoreFocus();
                          } else if (self->desktopApp_ && isDesktopAppRunning(*self->desktopApp_)) {
                              // Claude reads the sidebar at its start and writes to the data while
                              // it runs: as for an import, it should not run meanwhile.
                              self->askToQuit(QuitThen::undo);
                          } else {
                              self->startUndo();
                          }
                      });
}

void ImportView::startUndo() {
    if (isWorking(state_)) {
        return;
    }
    state_.job = ImportJob::undoing;
    state_.status = "Import wird rückgängig gemacht …";
    refresh();
    runInBackground(
        this, [loc = state_.loc] { return undoLastImport(loc, false); },
        [](ImportView& view, Outcome<std::optional<UndoReport>> undone) {
            if (undone.error) {
                applyUndoFailed(view.state_, userMessage(undone.error));
            } else if (!undone.value) {
                applyUndoFailed(view.state_, kNothingToUndoText);
            } else {
                applyUndoFinished(view.state_, undoSummaryText(*undone.value, false));
            }
            view.findUndoableImport();
            if (view.state_.package) {
                applyAccountsReread(view.state_, listAccounts(view.state_.loc));
            }
            view.refresh();
            view.presentAlerts();
        });
}

void ImportView::rereadAccounts() {
    if (!isWorking(state_)) {
        findUndoableImport();
    }
    if (!state_.package || isWorking(state_)) {
        refresh();
        return;
    }
    applyAccountsReread(state_, listAccounts(state_.loc));
    refresh();
}

void ImportView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && page_ != nullptr) {
        refresh();
    }
}

void ImportView::appear() {
    if (!isWorking(state_)) {
        findUndoableImport();
        refresh();
    }
    if (!state_.package && packageToOpen_ && state_.job != ImportJob::opening) {
        // A relative path counts from the working directory the program was started in.
        std::error_code error;
        auto path = std::filesystem::absolute(std::filesystem::path(*packageToOpen_), error);
        loadPackage(error ? std::filesystem::path(*packageToOpen_) : path);
    }
}

void ImportView::openPackagePanel() {
    const auto chosen =
        dialogs_.openFile(this, QStringLiteral("Export-Datei öffnen"), panelStartFolder(state_.loc.home),
                          QStringLiteral("Export-Dateien (*.zip *.age);;Alle Dateien (*)"));
    if (chosen) {
        loadPackage(*chosen);
    }
}

bool ImportView::handleDrop(const QList<QUrl>& urls) {
    if (urls.isEmpty()) {
        return false;
    }
    const QUrl& first = urls.front();
    if (first.isLocalFile()) {
        loadPackage(toPath(first.toLocalFile()));
    }
    return true;
}

void ImportView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime != nullptr && mime->hasUrls() && !mime->urls().isEmpty() && mime->urls().front().isLocalFile()) {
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
    if (state_.job == ImportJob::opening) {
        return; // one opening at a time
    }
    openPackageWith(zip, false);
}

namespace {

bool isWrongPassphrase(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgeError& e) {
        return e.failure == AgeFailure::noMatch;
    } catch (...) {
        return false;
    }
}

} // namespace

void ImportView::openPackageWith(const std::filesystem::path& zip, bool wrongBefore) {
    // What opens an encrypted package is asked for here, on the UI thread, before the work starts;
    // cancelling leaves everything as it was.
    auto with = std::make_shared<AgeDecryptWith>();
    std::optional<std::filesystem::path> keyFile;
    std::optional<bool> needsPassphrase;
    try {
        needsPassphrase = packageNeedsPassphrase(zip);
    } catch (const std::exception&) {
        applyOpenFailed(state_, userMessage(std::current_exception()));
        refresh();
        presentAlerts();
        emit packageOpeningFinished();
        return;
    }
    if (needsPassphrase) {
        const QString name = QString::fromStdString(zip.filename().string());
        if (*needsPassphrase) {
            auto passphrase = dialogs_.passphraseFor(this, name, wrongBefore);
            if (passphrase) {
                with->passphrase = std::move(*passphrase);
            }
        } else {
            keyFile = dialogs_.openFile(this, QStringLiteral("Schlüsseldatei für „%1“ wählen").arg(name),
                                        panelStartFolder(state_.loc.home),
                                        QStringLiteral("age-Schlüssel (*.txt *.key);;Alle Dateien (*)"));
        }
        if (with->passphrase.empty() && !keyFile) {
            emit packageOpeningFinished();
            return;
        }
    }
    state_.job = ImportJob::opening;
    refresh();
    runInBackground(
        this,
        [zip, with, keyFile] {
            return openPackage(zip, [&](const std::filesystem::path&) {
                if (keyFile) {
                    with->identities = loadAgeIdentityFile(*keyFile);
                }
                return *with;
            });
        },
        [zip, byPassphrase = needsPassphrase == true](ImportView& view, Outcome<ImportPackagePtr> opened) {
            if (opened.error && byPassphrase && isWrongPassphrase(opened.error)) {
                view.state_.job = ImportJob::none;
                view.refresh();
                view.openPackageWith(zip, true); // another try
                return;
            }
            if (opened.error) {
                applyOpenFailed(view.state_, userMessage(opened.error));
            } else {
                applyOpenedPackage(view.state_, std::move(opened.value), listAccounts(view.state_.loc));
            }
            view.refresh();
            view.presentAlerts();
            emit view.packageOpeningFinished();
        });
}

void ImportView::chooseRuleTarget(const std::string& id) {
    std::filesystem::path start = state_.loc.home;
    for (const auto& rule : state_.rules) {
        if (rule.id == id && !rule.to.empty()) {
            start = rule.to;
        }
    }
    const auto folder = dialogs_.chooseFolder(this, QStringLiteral("Ordner wählen"), start);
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
    if (isWorking(state_)) {
        return;
    }
    parkFocus();
    if (desktopApp_ && isDesktopAppRunning(*desktopApp_)) {
        askToQuit(QuitThen::import);
        return;
    }
    startImport();
}

void ImportView::startAfterQuitQuestion(QuitThen job) {
    if (job == QuitThen::import) {
        startImport();
    } else {
        startUndo();
    }
}

void ImportView::askToQuit(QuitThen job) {
    if (questionOpen_) {
        return;
    }
    questionOpen_ = true;
    state_.askQuitClaude = true;
    refresh();
    const bool import = job == QuitThen::import;
    const QPointer<ImportView> self(this);
    dialogs_.question(
        this, QString::fromUtf8(kAppRunningTitle), QString::fromUtf8(kAppRunningAdvice),
        {import ? QStringLiteral("Claude beenden und importieren")
                : QStringLiteral("Claude beenden und rückgängig machen"),
         import ? QStringLiteral("Trotzdem importieren") : QStringLiteral("Trotzdem rückgängig machen"),
         QStringLiteral("Abbrechen")},
        2, [self, job](int answer) {
            if (!self) {
                return;
            }
            self->questionOpen_ = false;
            self->state_.askQuitClaude = false;
            self->refresh();
            if (answer == 0) {
                self->quitDesktopAppThen(job);
            } else if (answer == 1) {
                self->startAfterQuitQuestion(job);
            } else {
                self->restoreFocus();
            }
        });
}

void ImportView::quitDesktopAppThen(QuitThen job) {
    if (isWorking(state_)) {
        return;
    }
    stop_->store(false);
    state_.job = ImportJob::quitting;
    refresh();
    runInBackground(
        this,
        [control = desktopApp_, schedule = quitSchedule_] {
            return !control || quitDesktopApp(*control, schedule);
        },
        [job](ImportView& view, const Outcome<bool>& quit) {
            if (view.state_.stopping) {
                // Stopped while waiting (the window is being closed): nothing is imported.
                view.state_.job = ImportJob::none;
                view.state_.stopping = false;
                view.refresh();
                view.restoreFocus();
                emit view.workEnded();
                return;
            }
            if (quit.value) {
                view.state_.job = ImportJob::none;
                view.startAfterQuitQuestion(job);
                return;
            }
            applyQuitFailed(view.state_);
            view.refresh();
            view.presentAlerts();
        });
}

void ImportView::startImport() {
    if (state_.job == ImportJob::importing) {
        return;
    }
    if (!importEnabled(state_)) {
        return;
    }
    const auto account = selectedAccount(state_);
    // The import works on these copies; the package pointer keeps its extracted folder alive even
    // if another package is opened meanwhile.
    ImportPackagePtr package = state_.package;
    std::set<std::string> selected = state_.selected;
    ImportPlan plan = makeImportPlan(state_);
    const ImportOptions options = importOptions(state_);
    ClaudeLocations loc = state_.loc;
    state_.job = ImportJob::importing;
    stop_->store(false);
    refresh();

    runInBackground(
        this,
        [self = QPointer<ImportView>(this), package, selected, plan = std::move(plan), account, options, loc,
         importer = importer_, stop = stop_] {
            const RunControl control{.progress = newestProgressOnUi(self,
                                                                    [](ImportView& view, std::string text) {
                                                                        view.state_.status = std::move(text);
                                                                        view.refreshProgress();
                                                                    }),
                                     .stopRequested = [stop] { return stop->load(); }};
            return importer(*package, selected, plan, account, options, loc, control);
        },
        [](ImportView& view, const Outcome<ImportResult>& imported) {
            if (imported.error) {
                applyImportFailed(view.state_, userMessage(imported.error));
            } else {
                applyImportFinished(view.state_, imported.value, listAccounts(view.state_.loc));
                view.findUndoableImport();
            }
            view.refresh();
            view.presentAlerts();
        });
}

void ImportView::presentAlerts() {
    const auto alert = pendingAlert(state_);
    if (alertOpen_) {
        return;
    }
    if (!alert) {
        if (!isWorking(state_)) {
            restoreFocus();
            emit workEnded();
        }
        return;
    }
    alertOpen_ = true;
    const QPointer<ImportView> self(this);
    if (alert->offersUndo) {
        dialogs_.alertOffering(this, AlertKind::result, QString::fromStdString(alert->title),
                               QString::fromStdString(alert->message), QStringLiteral("Rückgängig machen"),
                               [self](bool undo) {
                                   if (!self) {
                                       return;
                                   }
                                   self->alertOpen_ = false;
                                   dismissAlert(self->state_, false);
                                   self->refresh();
                                   if (undo) {
                                       // With the same question as the tab's own button.
                                       self->requestUndo();
                                   } else {
                                       self->presentAlerts();
                                   }
                               });
        return;
    }
    dialogs_.alert(this, alert->failure ? AlertKind::failure : AlertKind::result,
                   QString::fromStdString(alert->title), QString::fromStdString(alert->message),
                   [self, failure = alert->failure] {
                       if (!self) {
                           return;
                       }
                       self->alertOpen_ = false;
                       dismissAlert(self->state_, failure);
                       self->refresh();
                       self->presentAlerts();
                   });
}

} // namespace wk::ui
