#pragma once

#include "state/WindowControls.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace arvo {

// The main window: the status line, the chip list and the menus. It only shows what the
// scanner link and the session tell it; the logic lives elsewhere.
class MainWindow : public QMainWindow, public WindowControls {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    void SetProgress(const QString& text) override;
    QString Progress() const override;
    void SetCaption(const QString& text) override;
    void ClearChipList() override;
    void InsertChip(int row, const QString& entry) override;
    void SetWedgeMenuEnabled(bool enabled) override;
    bool WedgeMenuChecked() const override;
    void SetWedgeMenuChecked(bool checked) override;
    void ShowWindow() override;
    void HideWindow() override;
    void SetScannerIcon(const TrayIconRecord& trayIcon) override;

    void RemoveTrayIcon();

    // The pictures for a connected scanner and for none.
    const QIcon ScannerOnIcon;
    const QIcon ScannerOffIcon;

    // The controls by the names the program has always used them.
    QLabel* ProgressLabel;
    QListWidget* ChipListBox;
    QAction* mnuFileChipHistory;
    QAction* mnuFileExit;
    QAction* mnuAdvancedKeyboardWedgeOn;
    QTimer Timer1;
    QTimer Timer2;
    QSystemTrayIcon* Tray = nullptr;

    // The tooltip of a chip list row, from the record text; the row's text stays as it is.
    std::function<QString(const QString& chip)> ChipTip;

signals:
    // Every text the status line shows, in order, also when the next one follows at once.
    void progressShown(const QString& text);
    // The user closed the window: the program ends.
    void unloadRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace arvo
