#include "history/ExportCommand.h"
#include "mainwindow/Program.h"
#include "platform/Settings.h"
#include "platform/qt/QtDialogs.h"

#include <QApplication>

int main(int argc, char** argv) {
    // --export-history FILE.csv runs without a window, and without a display.
    if (const auto status = arvo::history::RunExportHistoryCommand(argc, argv))
        return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(arvo::kProgramTitle);
    QApplication::setOrganizationName(arvo::kProgramTitle);
    // Hidden in keyboard mode, the program lives on in the notification area.
    QApplication::setQuitOnLastWindowClosed(false);

    arvo::SystemClock clock;
    arvo::QtDialogs dialogs(arvo::kProgramTitle);
    arvo::PortDirectory directory;
    arvo::Program program(clock, dialogs, directory);
    dialogs.SetParent(&program.Window);
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&program] {
        if (!program.State.KeyboardMode)
            QApplication::quit();
    });
    program.Start();
    return app.exec();
}
