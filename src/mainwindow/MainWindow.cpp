/*
 * Builds the main window and implements the WindowControls calls the rest of the program makes on
 * it: the status line, the chip list and its tooltips, the keyboard-wedge menu item, the window
 * icon and showing or tucking the window away. PictureBox is the central widget; every other
 * control is its child, laid out over the background picture it paints. The notification-area icon
 * is made by AddTrayIcon and watched once a second by TrayWatch through CheckTray. Minimising
 * hides the window only while that icon is visible, so the window can always be brought back. Port
 * refusals get one non-modal message box per device, kept in refusals_.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/ScannerPicture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace arvo {

namespace {

// One pixmap at 16 and one at 32 pixels, so that QIcon picks the sharper one on dense screens.
QIcon ScannerIcon(const QColor& colour) {
    QIcon icon;
    for (int size : {MainWindow::kIconSize, 2 * MainWindow::kIconSize})
        icon.addPixmap(ScannerPicture(colour, size));
    return icon;
}

// The object name lets the action be looked up by that name later.
QAction* NamedAction(QMenu* menu, const QString& text, const char* name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

QMenu* NamedMenu(QMenuBar* bar, const QString& title, const char* name) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(QLatin1String(name));
    return menu;
}

} // namespace

// Clearing read_ makes the next paint or HasPicture read the new file. read_ starts true, so a box
// whose file was never set reads nothing. Dropping scaled_ keeps the old picture's crop from being
// drawn.
void PictureBox::SetPictureFile(const QString& path) {
    path_ = path;
    read_ = false;
    picture_ = QPixmap();
    scaled_ = QPixmap();
    update();
}

// Reads the file now, on this thread, if no paint has read it yet.
bool PictureBox::HasPicture() const {
    ReadPicture();
    return !picture_.isNull();
}

// read_ is set before reading, so a missing or unreadable file is tried once per path and not
// again at every paint. Auto-transform applies the image's own orientation data.
void PictureBox::ReadPicture() const {
    if (read_)
        return;
    read_ = true;
    QImageReader reader(path_);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    picture_ = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// The crop made for the old size no longer fits; the next paint makes a new one.
void PictureBox::resizeEvent(QResizeEvent* event) {
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void PictureBox::paintEvent(QPaintEvent*) {
    ReadPicture();
    if (picture_.isNull())
        return;
    // The area in device pixels: 540 x 460 at a ratio of 2 gives 1080 x 920. expandedTo keeps a
    // zero-width widget from asking for an empty scale.
    const QSize area = size() * devicePixelRatioF();
    if (scaled_.isNull() || scaled_.size() != area.expandedTo(QSize(1, 1))) {
        // Scaled so that both sides cover the area, then cropped to its middle. A 2000 x 1000
        // picture for 1080 x 920 becomes 1840 x 920, and the crop starts at x = (1840 - 1080) / 2
        // = 380, y = 0.
        const QPixmap cover = picture_.scaled(
            area.expandedTo(QSize(1, 1)), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRect middle(
            QPoint((cover.width() - area.width()) / 2, (cover.height() - area.height()) / 2),
            area.expandedTo(QSize(1, 1)));
        scaled_ = cover.copy(middle);
        // With the ratio set, drawPixmap draws the device-pixel crop at the widget's logical size.
        scaled_.setDevicePixelRatio(devicePixelRatioF());
    }
    QPainter(this).drawPixmap(0, 0, scaled_);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ScannerOnIcon(ScannerIcon(kScannerConnectedColour)),
      ScannerOffIcon(ScannerIcon(kScannerOfflineColour)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Arvo Scanner V1.3"));
    setWindowIcon(ScannerOffIcon);

    // Everything else is a child of Image1, so the picture lies behind the list and the labels.
    Image1 = new PictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    setCentralWidget(Image1);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    ChipListHeading = new QLabel(QStringLiteral("Scanned Chip Numbers      Name"), Image1);
    ChipListHeading->setObjectName(QStringLiteral("ChipListHeading"));
    ChipListHeading->setTextFormat(Qt::PlainText);
    QFont heading = fixed;
    heading.setBold(true);
    ChipListHeading->setFont(heading);

    ChipListBox = new QListWidget(Image1);
    ChipListBox->setObjectName(QStringLiteral("ChipListBox"));
    ChipListBox->setFont(fixed);
    ChipListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ChipListBox->setUniformItemSizes(true);
    ChipListBox->setAlternatingRowColors(true);
    ChipListHeading->setBuddy(ChipListBox);
    // The heading names the list's columns: it starts where the rows' text starts.
    ChipListHeading->setContentsMargins(ChipListBox->frameWidth() + 3, 0, 0, 0);

    ProgressLabel = new QLabel(QStringLiteral("Progress: No scanner detected"), Image1);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setTextFormat(Qt::PlainText);
    UpdateLabel = new QLabel(QStringLiteral("Last Update:"), Image1);
    UpdateLabel->setObjectName(QStringLiteral("UpdateLabel"));
    UpdateLabel->setTextFormat(Qt::PlainText);

    // The list has stretch 1: height the window gains goes to the list, not to the labels.
    auto* layout = new QVBoxLayout(Image1);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    layout->addWidget(ChipListHeading);
    layout->addWidget(ChipListBox, 1);
    layout->addSpacing(4);
    layout->addWidget(ProgressLabel);
    layout->addWidget(UpdateLabel);

    QMenuBar* bar = menuBar();
    mnuFile = NamedMenu(bar, QStringLiteral("&File"), "mnuFile");
    mnuFileOpen = NamedAction(mnuFile, QStringLiteral("Open"), "mnuFileOpen");
    // Open and Program start disabled; nothing here enables them.
    mnuFileOpen->setEnabled(false);
    mnuFileProgram = NamedAction(mnuFile, QStringLiteral("Program"), "mnuFileProgram");
    mnuFileProgram->setEnabled(false);
    mnuFileSave = NamedAction(mnuFile, QStringLiteral("Save"), "mnuFileSave");
    mnuFile->addSeparator();
    mnuFileChipHistory =
        NamedAction(mnuFile, QStringLiteral("Chip History…"), "mnuFileChipHistory");

    mnuEdit = NamedMenu(bar, QStringLiteral("&Edit"), "mnuEdit");
    mnuEditCopy = NamedAction(mnuEdit, QStringLiteral("&Copy"), "mnuEditCopy");
    mnuEditCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEdit->addSeparator();
    mnuEditSelectAll = NamedAction(mnuEdit, QStringLiteral("Select All"), "mnuEditSelectAll");
    mnuEditSelectNone = NamedAction(mnuEdit, QStringLiteral("Select None"), "mnuEditSelectNone");

    mnuAdvanced = NamedMenu(bar, QStringLiteral("&Advanced"), "mnuAdvanced");
    mnuAdvancedKeyboard = mnuAdvanced->addMenu(QStringLiteral("Keyboard Wedge"));
    mnuAdvancedKeyboard->setObjectName(QStringLiteral("mnuAdvancedKeyboard"));
    mnuAdvancedKeyboardWedgeOn = NamedAction(
        mnuAdvancedKeyboard, QStringLiteral("Keyboard Wedge On"), "mnuAdvancedKeyboardWedgeOn");
    mnuAdvancedKeyboardWedgeOn->setCheckable(true);
    mnuAdvancedKeyboardWedgeSetup =
        NamedAction(mnuAdvancedKeyboard, QStringLiteral("Keyboard Wedge Setup"),
                    "mnuAdvancedKeyboardWedgeSetup");
    mnuAdvanced->addSeparator();
    mnuAdvancedBluetooth =
        NamedAction(mnuAdvanced, QStringLiteral("Bluetooth"), "mnuAdvancedBluetooth");
    mnuAdvancedBluetooth->setEnabled(false);
    mnuAdvanced->addSeparator();
    mnuAdvancedReset =
        NamedAction(mnuAdvanced, QStringLiteral("Reset Scanner"), "mnuAdvancedReset");

    mnuHelp = NamedMenu(bar, QStringLiteral("&Help"), "mnuHelp");
    mnuHelpUserGuide = NamedAction(mnuHelp, QStringLiteral("User Guide"), "mnuHelpUserGuide");
    mnuHelp->addSeparator();
    mnuHelpUpdate = NamedAction(mnuHelp, QStringLiteral("Check For Updates"), "mnuHelpUpdate");
    mnuHelp->addSeparator();
    mnuHelpAbout = NamedAction(mnuHelp, QStringLiteral("About"), "mnuHelpAbout");

    // Parented to the window but added to no menu bar; AddTrayIcon gives it to the notification
    // icon.
    mPopupSys = new QMenu(QStringLiteral("&SysTray"), this);
    mPopupSys->setObjectName(QStringLiteral("mPopupSys"));
    mPopRestore = NamedAction(mPopupSys, QStringLiteral("&Restore"), "mPopRestore");
    mPopExit = NamedAction(mPopupSys, QStringLiteral("&Exit"), "mPopExit");
    connect(mPopRestore, &QAction::triggered, this, &MainWindow::RestoreWindow);
    // Exit ends the program the same way as the close box, through unloadRequested.
    connect(mPopExit, &QAction::triggered, this, &MainWindow::unloadRequested);

    TestModeKey = new QAction(this);
    TestModeKey->setObjectName(QStringLiteral("TestModeKey"));
    TestModeKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    // Added to the window itself, so Ctrl+J works while the window is active though the action is
    // in no menu.
    TestModeKey->setShortcutContext(Qt::WindowShortcut);
    addAction(TestModeKey);

    // The timers are only set up here. Timer1 and Timer2 are started and stopped by the program;
    // TrayWatch is started by AddTrayIcon and stopped by RemoveTrayIcon.
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(1000);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(500);
    TrayWatch.setObjectName(QStringLiteral("TrayWatch"));
    TrayWatch.setInterval(1000);
    connect(&TrayWatch, &QTimer::timeout, this, &MainWindow::CheckTray);

    setMinimumSize(380, 300);
    resize(540, 460);
}

void MainWindow::SetProgress(const QString& text) {
    ProgressLabel->setText(text);
    // Emitted for every text, even one equal to the text already shown.
    emit progressShown(text);
}

QString MainWindow::Progress() const {
    return ProgressLabel->text();
}

void MainWindow::SetCaption(const QString& text) {
    setWindowTitle(text);
}

void MainWindow::ClearChipList() {
    ChipListBox->clear();
}

// The tooltip is asked for with the padding blanks trimmed off. Without ChipTip the row gets no
// tooltip.
void MainWindow::InsertChip(int row, const QString& entry) {
    auto* item = new QListWidgetItem(entry);
    if (ChipTip)
        item->setToolTip(ChipTip(entry.trimmed()));
    ChipListBox->insertItem(row, item);
}

// Rows keep their text; only their tooltips are asked for again, trimmed as in InsertChip.
void MainWindow::RefreshChipTips() {
    if (!ChipTip)
        return;
    for (int row = 0; row < ChipListBox->count(); ++row) {
        QListWidgetItem* item = ChipListBox->item(row);
        item->setToolTip(ChipTip(item->text().trimmed()));
    }
}

void MainWindow::SetWedgeMenuEnabled(bool enabled) {
    mnuAdvancedKeyboardWedgeOn->setEnabled(enabled);
}

bool MainWindow::WedgeMenuChecked() const {
    return mnuAdvancedKeyboardWedgeOn->isChecked();
}

void MainWindow::SetWedgeMenuChecked(bool checked) {
    mnuAdvancedKeyboardWedgeOn->setChecked(checked);
}

void MainWindow::ShowWindow() {
    // Where there is no notification area the window is minimised rather than hidden: showing
    // it must bring it back from there just as from hiding.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void MainWindow::HideWindow() {
    TuckAway();
}

void MainWindow::TuckAway() {
    if (TrayIconVisible()) {
        hide();
        return;
    }
    // Without an icon to bring it back, a hidden window could only be had by starting the
    // program again.
    showMinimized();
}

bool MainWindow::OwnsKeyboardFocus() const {
    // Every window of this process is the program's; an open pop-up menu takes the keys too.
    // A window that is hidden or minimised has no keys to take, whatever the platform last
    // said about it.
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus && focus->isVisible() && !(focus->windowStates() & Qt::WindowMinimized))
        return true;
    return QApplication::activePopupWidget() != nullptr;
}

void MainWindow::SetScannerIcon(const TrayIconRecord& trayIcon) {
    // The two icons are built once: a new picture for every plug and unplug would stay in
    // Qt's pixmap cache for good.
    const QIcon& icon = trayIcon.Connected ? ScannerOnIcon : ScannerOffIcon;
    // Comparing cache keys leaves the icon alone when it already shows that picture; the tooltip
    // is set each time.
    if (windowIcon().cacheKey() != icon.cacheKey())
        setWindowIcon(icon);
    if (Tray) {
        if (Tray->icon().cacheKey() != icon.cacheKey())
            Tray->setIcon(icon);
        Tray->setToolTip(trayIcon.TipText());
    }
}

void MainWindow::AddTrayIcon(const TrayIconRecord& trayIcon) {
    // The icon object is made only once; later calls only update its picture and tip.
    if (!Tray) {
        Tray = new QSystemTrayIcon(this);
        Tray->setObjectName(QStringLiteral("TrayIcon"));
        Tray->setContextMenu(mPopupSys);
        connect(Tray, &QSystemTrayIcon::activated, this, &MainWindow::TrayIcon_Activated);
    }
    Tray->setIcon(trayIcon.Connected ? ScannerOnIcon : ScannerOffIcon);
    Tray->setToolTip(trayIcon.TipText());
    trayWanted_ = true;
    // The availability seen now, so that CheckTray acts only when it changes.
    trayAvailable_ = SystemTrayAvailable();
    Tray->setVisible(trayAvailable_);
    TrayWatch.start();
}

// The icon object is kept and only hidden; with trayWanted_ false, CheckTray does nothing.
void MainWindow::RemoveTrayIcon() {
    TrayWatch.stop();
    trayWanted_ = false;
    if (Tray)
        Tray->hide();
}

void MainWindow::CheckTray() {
    if (!Tray || !trayWanted_)
        return;
    const bool available = SystemTrayAvailable();
    // Nothing changed since the last look: the window is left as it is.
    if (available == trayAvailable_)
        return;
    trayAvailable_ = available;
    // Qt docks the icon only in a notification area that is there when the icon is shown.
    Tray->setVisible(available);
    if (available) {
        // A notification area has appeared: a window that was only minimised for lack of one is
        // hidden, as minimising would now do.
        if (isVisible() && isMinimized())
            hide();
    } else if (isHidden()) {
        // The only way back has gone: the window waits, minimised, in the task bar.
        showMinimized();
    }
}

void MainWindow::RestoreWindow() {
    // Minimised, maximised and full-screen are all cleared, so the window comes back at its normal
    // size.
    setWindowState(windowState() &
                   ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    show();
    raise();
    activateWindow();
}

void MainWindow::TrayIcon_Activated(QSystemTrayIcon::ActivationReason reason) {
    // Context and middle clicks do nothing here.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        RestoreWindow();
}

QList<int> MainWindow::SelectedRows() const {
    QList<int> rows;
    // Every row is looked at in order, so the rows come out in ascending order.
    for (int row = 0; row < ChipListBox->count(); ++row)
        if (ChipListBox->item(row)->isSelected())
            rows << row;
    return rows;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing always ends the program, whatever it is doing; only hiding leaves it running.
    event->accept();
    emit unloadRequested();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Acts only when the window has just been minimised and the icon can bring it back.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !TrayIconVisible())
        return;
    // Hidden once the minimise is over: the icon in the notification area is the way back.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && TrayIconVisible())
            hide();
    });
}

void MainWindow::ShowPortRefusal(const QString& device, const QString& text) {
    // A device seen for the first time gets an empty pointer here. WA_DeleteOnClose deletes a
    // closed box and QPointer then reads null, so the next report on that device makes a new box.
    QPointer<QMessageBox>& box = refusals_[device];
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, kPortRefusalTitle, text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("PortRefusal"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The walk goes on while it is open, and the main window stays usable.
        box->setWindowModality(Qt::NonModal);
        // The command it names can be copied into a terminal.
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    } else {
        box->setText(text);
    }
    box->show();
    box->raise();
    // The icon's message carries only the text's first line: "A\nB" gives "A".
    if (TrayIconVisible() && QSystemTrayIcon::supportsMessages())
        Tray->showMessage(kPortRefusalTitle, text.section(QLatin1Char('\n'), 0, 0),
                          QSystemTrayIcon::Warning);
}

} // namespace arvo
