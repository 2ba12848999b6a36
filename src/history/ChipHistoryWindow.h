#pragma once

#include "history/ChipHistory.h"
#include "history/ChipHistoryModel.h"
#include "platform/Dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace arvo::history {

// "Chip History": every chip ever read, newest first, a search box that narrows the table to
// the chips containing what is typed, and "Export…", which writes the rows shown as CSV.
class ChipHistoryWindow : public QWidget {
    Q_OBJECT
public:
    ChipHistoryWindow(ChipHistory& history, Dialogs& dialogs, QWidget* parent = nullptr);

    ChipHistoryModel& Model() { return *model_; }
    // The export of the rows shown, as the Export… button runs it.
    void Export();

    QLineEdit* SearchBox;
    QTableView* Table;
    QPushButton* ExportButton;
    QLabel* CountLabel;
    QLabel* ExportLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowCount();

    ChipHistory& history_;
    Dialogs& dialogs_;
    ChipHistoryModel* model_;
};

// Opens the "Chip History" window over parent, or brings the one already open to the front.
// The window closes with its parent; the File menu's "Chip History…" calls this.
ChipHistoryWindow* ShowChipHistory(ChipHistory& history, Dialogs& dialogs, QWidget* parent);

} // namespace arvo::history
