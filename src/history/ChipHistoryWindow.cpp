/*
 * Builds the Chip History window: a search box whose trimmed text becomes the model's filter, a
 * table view on a ChipHistoryModel, a count line, a line on how far this desk's chips have reached
 * the shared server, and a CSV export run on a thread of its own. The model is reloaded when
 * ChipHistory keeps rows or the server gets new ones, and replaced (UseSource) when the shared
 * history's server or desk changes. Export hands the thread copies of what it needs plus an
 * ExportProgress it shares with the window. A 100 ms timer copies that progress into a delayed
 * progress dialog, and ExportFinished tears everything down once the thread's finished signal
 * reaches the window's thread.
 */
#include "history/ChipHistoryWindow.h"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace arvo::history {

namespace {

const QString kTitle = QStringLiteral("Chip History");

} // namespace

// source_ is the shared history's source when one is given, otherwise one built from the local
// history's path.
ChipHistoryWindow::ChipHistoryWindow(ChipHistory& history, Dialogs& dialogs, QWidget* parent,
                                     SharedHistory* shared)
    : QWidget(parent, Qt::Window), history_(history), dialogs_(dialogs), shared_(shared),
      source_(shared != nullptr ? shared->Source() : HistorySource(history.Path())) {
    // The model is built from source_, which the initializer list has already set.
    model_ = new ChipHistoryModel(source_, this);
    setObjectName(QStringLiteral("ChipHistoryWindow"));
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_DeleteOnClose);

    SearchBox = new QLineEdit(this);
    SearchBox->setObjectName(QStringLiteral("SearchBox"));
    SearchBox->setPlaceholderText(QStringLiteral("Search chip numbers"));
    SearchBox->setClearButtonEnabled(true);

    Table = new QTableView(this);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    Table->setModel(model_);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setAlternatingRowColors(true);
    Table->setWordWrap(false);
    Table->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows it does not show.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->horizontalHeader()->setStretchLastSection(true);
    // Each column is as wide as a typical value plus one "M" of padding; columns beyond the five
    // samples keep the view's default width, and the last one stretches.
    const QFontMetrics metrics(Table->font());
    const int pad = metrics.horizontalAdvance(QStringLiteral("M"));
    const QStringList samples{QStringLiteral("924000123456789"), QStringLiteral("three-group"),
                              QStringLiteral("2026-12-07T14:05:00+01:00"),
                              QStringLiteral("Scanner serial number"),
                              QStringLiteral("Scanner version")};
    for (int c = 0; c < samples.size(); ++c)
        Table->setColumnWidth(c, metrics.horizontalAdvance(samples[c]) + pad);

    ExportButton = new QPushButton(QStringLiteral("Export…"), this);
    ExportButton->setObjectName(QStringLiteral("ExportButton"));
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName(QStringLiteral("CountLabel"));
    ExportLabel = new QLabel(this);
    ExportLabel->setObjectName(QStringLiteral("ExportLabel"));
    ExportLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SharedButton = new QPushButton(QStringLiteral("Shared history…"), this);
    SharedButton->setObjectName(QStringLiteral("SharedButton"));
    // The button is shown only with a shared history; its click still checks OpenSharedSetup,
    // which may be empty.
    SharedButton->setVisible(shared_ != nullptr);
    SharedStatusLabel = new QLabel(this);
    SharedStatusLabel->setObjectName(QStringLiteral("SharedStatusLabel"));
    SharedProblemLabel = new QLabel(this);
    SharedProblemLabel->setObjectName(QStringLiteral("SharedProblemLabel"));
    SharedProblemLabel->setWordWrap(true);
    // An administrator copies the statements it may give.
    SharedProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SendNowButton = new QPushButton(QStringLiteral("Try now"), this);
    SendNowButton->setObjectName(QStringLiteral("SendNowButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SearchBox);
    layout->addWidget(Table, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CountLabel, 1);
    bottom->addWidget(SharedButton);
    bottom->addWidget(ExportButton);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);
    layout->addWidget(ExportLabel);
    auto* sharedLine = new QHBoxLayout;
    sharedLine->addWidget(SharedStatusLabel, 1);
    sharedLine->addWidget(SendNowButton);
    layout->addLayout(sharedLine);
    layout->addWidget(SharedProblemLabel);

    // Each change of text is only a question to the model, which selects on its selector's thread;
    // trimming keeps stray spaces from narrowing the table.
    connect(SearchBox, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->SetFilter(text.trimmed()); });
    connect(model_, &ChipHistoryModel::changed, this, &ChipHistoryWindow::ShowCount);
    connect(SharedButton, &QPushButton::clicked, this, [this] {
        if (OpenSharedSetup)
            OpenSharedSetup();
    });
    // Without a shared history none of these connections exist, so SendNowButton has nothing to
    // call.
    if (shared_ != nullptr) {
        connect(SendNowButton, &QPushButton::clicked, shared_, &SharedHistory::SendNow);
        // The model is rebuilt only when the server or the desk differs from the one source_ was
        // built from; any other status change just updates the labels.
        connect(shared_, &SharedHistory::statusChanged, this, [this] {
            // Another server, or none: the rows shown come from there now.
            if (!shared_->Server().SameServer(source_.server) ||
                shared_->Server().desk != source_.server.desk)
                UseSource();
            ShowSharedStatus();
        });
        // Rows came to the server: merged in on top, as this desk's own are.
        connect(shared_, &SharedHistory::serverChanged, this, [this] { model_->Reload(); });
    }
    // Called once here so the labels match the state before any signal arrives.
    ShowSharedStatus();
    connect(ExportButton, &QPushButton::clicked, this, &ChipHistoryWindow::Export);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    // Only a question to the selector's thread: the answer merges the new rows in on top.
    connect(&history_, &ChipHistory::kept, model_, &ChipHistoryModel::Reload);
    // The first count; later ones follow each changed() from the model.
    ShowCount();
    resize(900, 480);

    // Every 100 ms the worker's row count goes into the dialog. The dialog's maximum is the rows
    // shown when the export began, so the value is clamped to it. The QPointer check skips the
    // update once the dialog is gone.
    exportTimer_.setInterval(100);
    connect(&exportTimer_, &QTimer::timeout, this, [this] {
        if (ExportProgressDialog != nullptr && exportProgress_)
            ExportProgressDialog->setValue(static_cast<int>(
                std::min<qint64>(exportProgress_->rows.load(), ExportProgressDialog->maximum())));
    });
}

// exportProgress_ is set whenever exportThread_ is, and ExportCsv reads the cancel flag after each
// row, so the wait ends once the worker reaches its next row.
ChipHistoryWindow::~ChipHistoryWindow() {
    if (exportThread_) {
        exportProgress_->cancel = true;
        exportThread_->wait();
    }
}

// Only a bare Escape closes; Escape with a modifier and every other key go on to QWidget.
void ChipHistoryWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes it, as it would a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A new model takes the new source, with the same two connections as the first one and the current
// search text. The view is switched to it before the old model is released, and deleteLater lets
// the old one outlive the handler that is running now.
void ChipHistoryWindow::UseSource() {
    source_ = shared_->Source();
    auto* old = model_;
    model_ = new ChipHistoryModel(source_, this);
    connect(model_, &ChipHistoryModel::changed, this, &ChipHistoryWindow::ShowCount);
    connect(&history_, &ChipHistory::kept, model_, &ChipHistoryModel::Reload);
    model_->SetFilter(SearchBox->text().trimmed());
    Table->setModel(model_);
    old->deleteLater();
    ShowCount();
}

// Empty status text hides the whole line. "Try now" appears only while this desk's chips are not
// up to date, and the problem line only when there is both status text and a problem.
void ChipHistoryWindow::ShowSharedStatus() {
    const SharedStatus status = shared_ != nullptr ? shared_->Status() : SharedStatus();
    const QString text = status.Text();
    SharedStatusLabel->setText(text);
    SharedStatusLabel->setVisible(!text.isEmpty());
    SendNowButton->setVisible(!text.isEmpty() && !status.UpToDate());
    SharedProblemLabel->setText(status.problem);
    SharedProblemLabel->setVisible(!text.isEmpty() && !status.problem.isEmpty());
}

// An error replaces the count. Otherwise the unfiltered form gives, say, "3,400 chips" and the
// filtered form "12 of 3,400 chips", with digits grouped by the default QLocale.
void ChipHistoryWindow::ShowCount() {
    if (!model_->Error().isEmpty()) {
        CountLabel->setText(model_->Error());
        return;
    }
    const QLocale locale;
    const qint64 shown = model_->rowCount();
    const qint64 total = model_->TotalRows();
    QString text;
    if (model_->Filter().isEmpty())
        text = total == 1 ? QStringLiteral("1 chip")
                          : QStringLiteral("%1 chips").arg(locale.toString(total));
    else
        text = QStringLiteral("%1 of %2 chips").arg(locale.toString(shown), locale.toString(total));
    // The server did not answer: what is shown is this desk's alone.
    if (source_.WithDesk() && !model_->Shared() && !model_->ServerError().isEmpty())
        text += QStringLiteral(" on this desk (the shared history cannot be read now)");
    CountLabel->setText(text);
}

// Only one export runs at a time; a second click does nothing, and so does an empty path from a
// cancelled file dialog.
void ChipHistoryWindow::Export() {
    if (exportThread_)
        return;
    const QString path = dialogs_.SaveFileName(QStringLiteral("chip-history.csv"),
                                               QStringLiteral("Export Chip History"),
                                               QStringLiteral("CSV files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    ExportLabel->clear();
    ExportButton->setEnabled(false);
    // A fresh ExportProgress each time, so the row count and cancel flag of an earlier export
    // never carry over.
    exportProgress_ = std::make_shared<ExportProgress>();
    auto result = std::make_shared<ExportResult>();
    // Everything the thread reads is its own copy.
    exportThread_.reset(
        QThread::create([source = model_->Shared() ? source_ : source_.Local(), path,
                         filter = model_->Filter(), progress = exportProgress_,
                         result] { *result = ExportCsv(source, path, filter, progress.get()); }));
    exportThread_->setObjectName(QStringLiteral("history export"));
    // With this as context, the lambda runs on the window's thread; result stays alive through the
    // shared_ptr held by both lambdas.
    connect(exportThread_.get(), &QThread::finished, this,
            [this, path, result] { ExportFinished(path, *result); });

    // The maximum is at least 1, because a 0-to-0 range would turn the dialog into a busy
    // indicator.
    auto* dialog = new QProgressDialog(
        QStringLiteral("Exporting the chip history to %1…").arg(QDir::toNativeSeparators(path)),
        QStringLiteral("Cancel"), 0, std::max(1, model_->rowCount()), this);
    dialog->setObjectName(QStringLiteral("ExportProgress"));
    dialog->setWindowTitle(kTitle);
    dialog->setWindowModality(Qt::WindowModal);
    // With auto reset and auto close off, reaching the maximum neither hides nor resets the dialog
    // while rows are still being written.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    // Shown by the timer below, and only for an export that takes a while.
    dialog->setMinimumDuration(std::numeric_limits<int>::max());
    connect(dialog, &QProgressDialog::canceled, this,
            [progress = exportProgress_] { progress->cancel = true; });
    ExportProgressDialog = dialog;
    // With the dialog as context, an export that finishes and deletes the dialog within
    // kProgressDelayMs drops this call, so a quick export shows no dialog.
    QTimer::singleShot(kProgressDelayMs, dialog, [dialog] { dialog->show(); });
    exportTimer_.start();
    // The thread starts last, after every connection is in place, so its finished signal cannot be
    // missed.
    exportThread_->start();
}

// The timer stops before the dialog is deleted, and wait() makes sure the thread has fully ended
// before its QThread is destroyed. The QPointer is null if the dialog is already gone, and
// deleting null does nothing.
void ChipHistoryWindow::ExportFinished(const QString& path, const ExportResult& result) {
    exportTimer_.stop();
    exportThread_->wait();
    exportThread_.reset();
    exportProgress_.reset();
    delete ExportProgressDialog.data();
    ExportButton->setEnabled(true);
    if (result.cancelled) {
        ExportLabel->setText(QStringLiteral("Export cancelled; nothing was written"));
        return;
    }
    if (!result.ok) {
        dialogs_.MessageBox(
            QStringLiteral("The chip history could not be exported: %1.").arg(result.error), kTitle,
            Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return;
    }
    // One row gives the singular "1 chip exported to …"; any other count is grouped by the locale.
    ExportLabel->setText(
        result.rows == 1
            ? QStringLiteral("1 chip exported to %1").arg(QDir::toNativeSeparators(path))
            : QStringLiteral("%1 chips exported to %2")
                  .arg(QLocale().toString(result.rows), QDir::toNativeSeparators(path)));
}

// At most one window per parent: a direct child found here is reused and brought to the front.
// Without a parent, a new window is made on each call.
ChipHistoryWindow* ShowChipHistory(ChipHistory& history, Dialogs& dialogs, QWidget* parent,
                                   SharedHistory* shared) {
    ChipHistoryWindow* window = nullptr;
    if (parent != nullptr)
        window = parent->findChild<ChipHistoryWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr)
        window = new ChipHistoryWindow(history, dialogs, parent, shared);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace arvo::history
