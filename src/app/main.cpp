#include "CommandLine.h"
#include "history/ExportCommand.h"
#include "mainwindow/Program.h"
#include "platform/Settings.h"
#include "platform/Termination.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/SystemClock.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(arvo::kProgramTitle);
    QCoreApplication::setOrganizationName(arvo::kProgramTitle);
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(ARVO_VERSION_MAJOR).arg(ARVO_VERSION_MINOR));

    // The command line is answered before anything needs a display: --help, --version and
    // --export-history work over ssh and from scripts.
    const arvo::CommandLine line = arvo::ParseCommandLine(ArgumentsOf(argc, argv));
    switch (line.action) {
    case arvo::CommandLine::Action::Help:
    case arvo::CommandLine::Action::Version:
        std::fputs(line.text.toLocal8Bit().constData(), stdout);
        return 0;
    case arvo::CommandLine::Action::Error:
        std::fprintf(stderr, "arvo-scanner: %s\nTry 'arvo-scanner --help' for the options.\n",
                     line.text.toLocal8Bit().constData());
        return 2;
    case arvo::CommandLine::Action::ExportHistory: {
        // Qt's SQL driver is a plugin; loading it needs an application object, but no window.
        QCoreApplication app(argc, argv);
        return arvo::history::ExportHistoryTo(QFile::encodeName(line.exportFile).constData());
    }
    case arvo::CommandLine::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    // Ties the windows to the desktop entry, for its icon and name in the task bar (Wayland).
    QApplication::setDesktopFileName(QStringLiteral(ARVO_APP_ID));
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
    if (!program.Start(line.minimized))
        return 0;
    arvo::OnTerminationRequest(&app, [&program] { program.Unload(); });
    return app.exec();
}
