#pragma once

#include "history/ChipHistory.h"
#include "history/ChipHistoryModel.h"
#include "history/CsvExport.h"
#include "history/SharedHistory.h"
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
#include <functional>
#include <memory>

namespace arvo::history {

// "Chip History": every chip ever read, newest first, a search box that narrows the table to
// the chips containing what is typed, and "Export…", which writes the rows shown as CSV. The
// export runs on a thread of its own behind a progress dialog with Cancel.
//
// With a shared history, the rows are every desk's, with a "Desk" column, and one line says how
// far this desk's chips have reached the server; "Shared history…" sets the server up.
class ChipHistoryWindow : public QWidget {
    Q_OBJECT
public:
    ChipHistoryWindow(ChipHistory& history, Dialogs& dialogs, QWidget* parent = nullptr,
                      SharedHistory* shared = nullptr);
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
    QPushButton* SharedButton;  // "Shared history…"; absent without a shared history
    QLabel* SharedStatusLabel;  // how far this desk's chips have reached the server
    QLabel* SharedProblemLabel; // what the server says against them, for an administrator
    QPushButton* SendNowButton; // tries the server again at once
    // Opens the dialog that sets the shared history up; the program gives it.
    std::function<void()> OpenSharedSetup;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowCount();
    void ShowSharedStatus();
    void UseSource();
    void ExportFinished(const QString& path, const ExportResult& result);

    ChipHistory& history_;
    Dialogs& dialogs_;
    SharedHistory* shared_;
    ChipHistoryModel* model_ = nullptr;
    HistorySource source_;
    std::unique_ptr<QThread> exportThread_;
    std::shared_ptr<ExportProgress> exportProgress_;
    QTimer exportTimer_;
};

// Opens the "Chip History" window over parent, or brings the one already open to the front.
// The window closes with its parent; the File menu's "Chip History…" calls this.
ChipHistoryWindow* ShowChipHistory(ChipHistory& history, Dialogs& dialogs, QWidget* parent,
                                   SharedHistory* shared = nullptr);

} // namespace arvo::history
