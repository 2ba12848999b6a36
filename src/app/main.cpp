#include "history/ExportCommand.h"
#include "mainwindow/Program.h"
#include "platform/Settings.h"
#include "platform/Termination.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/SystemClock.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // --export-history FILE.csv runs without a window, and without a display.
    if (const auto status = arvo::history::RunExportHistoryCommand(argc, argv))
        return *status;

    QApplication app(argc, argv);
    QApplication::setApplicationName(arvo::kProgramTitle);
    QApplication::setOrganizationName(arvo::kProgramTitle);
    // Ties the windows to the desktop entry, for its icon and name in the task bar (Wayland).
    QApplication::setDesktopFileName(QStringLiteral(ARVO_APP_ID));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(ARVO_VERSION_MAJOR).arg(ARVO_VERSION_MINOR));
    // Hidden when minimised or in keyboard mode, the program lives on in the notification
    // area; only the close box, "&Exit" or a request from the system ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    arvo::SystemClock clock;
    arvo::QtDialogs dialogs(arvo::kProgramTitle);
    const auto directory = arvo::CreatePortDirectory();
    arvo::Program program(clock, dialogs, *directory);
    // A scanner is looked for the moment it is plugged in, not only at the next tick.
    const auto watcher = arvo::CreateDeviceWatcher();
    program.WatchDevices(*watcher);
    dialogs.SetParent(&program.Window);
    // The program ends at once, also from inside a session's wait or a message box: the ports
    // are closed by then, and nothing else is left to save.
    program.EndProgram = [] {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    // A second start only asks the running instance to show its window.
    if (!program.Start())
        return 0;
    arvo::OnTerminationRequest(&app, [&program] { program.Unload(); });
    return app.exec();
}
