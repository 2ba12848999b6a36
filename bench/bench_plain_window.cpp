// The yardstick for the program's start-up: a plain Qt window with a menu bar and a list,
// started the same way and doing nothing else.
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plain window"));
    for (const char* title : {"&File", "&Edit", "&Advanced", "&Help"}) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("Entry"));
        menu->addSeparator();
        menu->addAction(QStringLiteral("Another entry"));
    }
    window.setCentralWidget(new QListWidget);
    window.resize(540, 460);
    window.show();
    return app.exec();
}
