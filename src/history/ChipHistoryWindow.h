#pragma once

#include "history/ChipHistory.h"
#include "history/ChipHistoryModel.h"
#include "history/CsvExport.h"
#include "platform/Dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace arvo::history {

// "Chip History": every chip ever read, newest first, a search box that narrows the table to
// the chips containing what is typed, and "Export…", which writes the rows shown as CSV. The
// export runs on a thread of its own behind a progress dialog with Cancel.
class ChipHistoryWindow : public QWidget {
    Q_OBJECT
public:
    ChipHistoryWindow(ChipHistory& history, Dialogs& dialogs, QWidget* parent = nullptr);
    // Cancels an export that still runs, and waits for it to stop.
    ~ChipHistoryWindow() override;

    ChipHistoryModel& Model() { return *model_; }
    // The export of the rows shown, as the Export… button starts it.
    void Export();
    bool Exporting() const { return exportThread_ != nullptr; }
    // Shown while an export runs for longer than a moment.
    QPointer<QProgressDialog> ExportProgressDialog;
    static constexpr int kProgressDelayMs = 400;

    QLineEdit* SearchBox;
    QTableView* Table;
    QPushButton* ExportButton;
    QLabel* CountLabel;
    QLabel* ExportLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowCount();
    void ExportFinished(const QString& path, const ExportResult& result);

    ChipHistory& history_;
    Dialogs& dialogs_;
    ChipHistoryModel* model_;
    std::unique_ptr<QThread> exportThread_;
    std::shared_ptr<ExportProgress> exportProgress_;
    QTimer exportTimer_;
};

// Opens the "Chip History" window over parent, or brings the one already open to the front.
// The window closes with its parent; the File menu's "Chip History…" calls this.
ChipHistoryWindow* ShowChipHistory(ChipHistory& history, Dialogs& dialogs, QWidget* parent);

} // namespace arvo::history
