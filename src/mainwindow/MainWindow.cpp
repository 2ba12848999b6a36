#include "mainwindow/MainWindow.h"

#include "platform/Settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>

namespace arvo {

namespace {

QIcon Dot(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(QPen(colour.darker(150), 2));
    painter.drawRoundedRect(QRectF(6, 2, 20, 28), 6, 6);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(11, 7, 10, 10));
    return QIcon(pixmap);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ScannerOnIcon(Dot(QColor(0x2e, 0x9d, 0x4a))),
      ScannerOffIcon(Dot(QColor(0x8a, 0x8a, 0x8a))) {
    setWindowTitle(kProgramTitle);
    setWindowIcon(ScannerOffIcon);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    ChipListBox = new QListWidget(central);
    ChipListBox->setObjectName(QStringLiteral("ChipListBox"));
    ChipListBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ChipListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ChipListBox->setUniformItemSizes(true);
    ProgressLabel = new QLabel(central);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    layout->addWidget(ChipListBox, 1);
    layout->addWidget(ProgressLabel);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFileChipHistory = file->addAction(QStringLiteral("Chip &History…"));
    mnuFileChipHistory->setObjectName(QStringLiteral("mnuFileChipHistory"));
    file->addSeparator();
    mnuFileExit = file->addAction(QStringLiteral("E&xit"), this, &MainWindow::unloadRequested);
    QMenu* advanced = menuBar()->addMenu(QStringLiteral("&Advanced"));
    mnuAdvancedKeyboardWedgeOn = advanced->addAction(QStringLiteral("Keyboard Wedge On"));
    mnuAdvancedKeyboardWedgeOn->setObjectName(QStringLiteral("mnuAdvancedKeyboardWedgeOn"));
    mnuAdvancedKeyboardWedgeOn->setCheckable(true);
    mnuAdvancedKeyboardWedgeOn->setEnabled(false);

    Timer1.setInterval(1000);
    Timer2.setInterval(500);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        Tray = new QSystemTrayIcon(ScannerOffIcon, this);
        Tray->setToolTip(kProgramTitle);
        connect(Tray, &QSystemTrayIcon::activated, this, [this] { ShowWindow(); });
        Tray->show();
    }
    resize(460, 360);
}

void MainWindow::SetProgress(const QString& text) {
    ProgressLabel->setText(text);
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

void MainWindow::InsertChip(int row, const QString& entry) {
    auto* item = new QListWidgetItem(entry);
    if (ChipTip)
        item->setToolTip(ChipTip(entry.trimmed()));
    ChipListBox->insertItem(row, item);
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
    show();
    raise();
    activateWindow();
}

void MainWindow::HideWindow() {
    hide();
}

void MainWindow::SetScannerIcon(const TrayIconRecord& trayIcon) {
    // The two icons are built once: a new picture for every plug and unplug would stay in
    // Qt's pixmap cache for good.
    const QIcon& icon = trayIcon.Connected ? ScannerOnIcon : ScannerOffIcon;
    if (windowIcon().cacheKey() != icon.cacheKey())
        setWindowIcon(icon);
    if (Tray) {
        if (Tray->icon().cacheKey() != icon.cacheKey())
            Tray->setIcon(icon);
        Tray->setToolTip(trayIcon.TipText());
    }
}

void MainWindow::RemoveTrayIcon() {
    if (Tray)
        Tray->hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit unloadRequested();
}

} // namespace arvo
