#pragma once

#include "state/WindowControls.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace arvo {

// Image1: the window's background picture, scaled to cover the area and centred. Without a
// picture it shows the window's own background.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The picture in the file at path. It is read when first needed, at the first paint, so
    // that the window is on the screen without waiting for it.
    void SetPictureFile(const QString& path);
    // False when the file is missing or cannot be read as a picture.
    bool HasPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ReadPicture() const;

    QString path_;
    mutable bool read_ = true;
    mutable QPixmap picture_;
    QPixmap scaled_; // the picture at the current size, made once per size
};

// The main window: the status line, the chip list, the menus and the notification-area icon.
// It only shows what the scanner link and the session tell it; the commands behind its menus
// are the program's.
class MainWindow : public QMainWindow, public WindowControls {
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;

    explicit MainWindow(QWidget* parent = nullptr);

    void SetProgress(const QString& text) override;
    QString Progress() const override;
    void SetCaption(const QString& text) override;
    void ClearChipList() override;
    void InsertChip(int row, const QString& entry) override;
    void SetWedgeMenuEnabled(bool enabled) override;
    bool WedgeMenuChecked() const override;
    void SetWedgeMenuChecked(bool checked) override;
    // Shows the window as it was: its state is not changed and it is not brought to the front.
    void ShowWindow() override;
    // Keyboard-wedge mode keeps the window out of the way of typing: see TuckAway.
    void HideWindow() override;
    bool OwnsKeyboardFocus() const override;
    void SetScannerIcon(const TrayIconRecord& trayIcon) override;

    // The notification-area icon, with the record's picture and tip. It is made whether or not
    // the desktop has a notification area now: one that appears later (a panel started after
    // the program, at login) gets the icon within a second.
    void AddTrayIcon(const TrayIconRecord& trayIcon);
    void RemoveTrayIcon();
    // Whether the icon is in a notification area now. Minimising hides the window only then;
    // otherwise the window stays minimised, where the task bar or the window switcher finds it.
    bool TrayIconVisible() const { return Tray && Tray->isVisible() && trayAvailable_; }
    // Whether the desktop has a notification area; asked once a second while the icon is
    // wanted. Tests of the offscreen platform, which has none, may play a desktop that has one.
    std::function<bool()> SystemTrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // Looks again whether the notification area is there: a new one gets the icon and hides a
    // minimised window; when it goes, a hidden window comes back, minimised.
    void CheckTray();
    // Checks the notification area while the icon is wanted.
    QTimer TrayWatch;

    // Out of the way: hidden where the notification icon brings it back, minimised otherwise.
    void TuckAway();

    // "Scanner cannot be opened": a window of its own that does not wait for an answer, one per
    // device (a second report on the same device replaces the text), and the notification
    // icon's message where the icon is visible.
    void ShowPortRefusal(const QString& device, const QString& text) override;
    static inline const QString kPortRefusalTitle = QStringLiteral("Scanner cannot be opened");

    // Left click or double click on the icon, and "&Restore": the window comes back, normal,
    // in front.
    void RestoreWindow();
    // What the notification-area icon reports. The pop-up menu on a right click is opened by
    // the desktop itself.
    void TrayIcon_Activated(QSystemTrayIcon::ActivationReason reason);

    // Rows of ChipListBox that are selected, in list order.
    QList<int> SelectedRows() const;

    // The pictures for a connected scanner and for none, 16 x 16 (and 32 x 32 for dense
    // screens), made once.
    const QIcon ScannerOnIcon;
    const QIcon ScannerOffIcon;

    // The controls by the names the program has always used for them.
    PictureBox* Image1;
    QLabel* ChipListHeading;
    QListWidget* ChipListBox;
    QLabel* ProgressLabel;
    QLabel* UpdateLabel;

    QMenu* mnuFile;
    QAction* mnuFileOpen;
    QAction* mnuFileProgram;
    QAction* mnuFileSave;
    QAction* mnuFileChipHistory;
    QMenu* mnuEdit;
    QAction* mnuEditCopy;
    QAction* mnuEditSelectAll;
    QAction* mnuEditSelectNone;
    QMenu* mnuAdvanced;
    QMenu* mnuAdvancedKeyboard;
    QAction* mnuAdvancedKeyboardWedgeOn;
    QAction* mnuAdvancedKeyboardWedgeSetup;
    QAction* mnuAdvancedBluetooth;
    QAction* mnuAdvancedReset;
    QMenu* mnuHelp;
    QAction* mnuHelpUserGuide;
    QAction* mnuHelpUpdate;
    QAction* mnuHelpAbout;
    // The notification icon's pop-up menu; never in the menu bar.
    QMenu* mPopupSys;
    QAction* mPopRestore;
    QAction* mPopExit;
    // Ctrl+J, the way into the test mode; in no menu.
    QAction* TestModeKey;

    QTimer Timer1;
    QTimer Timer2;
    QSystemTrayIcon* Tray = nullptr;

    // The tooltip of a chip list row, from its record text; the row's text stays as it is.
    std::function<QString(const QString& chip)> ChipTip;
    // Asks ChipTip again for every row, for example once the chips are in the history.
    void RefreshChipTips();

signals:
    // Every text the status line shows, in order, also when the next one follows at once.
    void progressShown(const QString& text);
    // The close box or "&Exit": the program ends.
    void unloadRequested();

private:
    bool trayWanted_ = false;
    bool trayAvailable_ = false;
    QHash<QString, QPointer<QMessageBox>> refusals_; // device -> its open window

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace arvo
