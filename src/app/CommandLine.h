#pragma once

#include <QString>
#include <QStringList>

namespace arvo {

// What the command line asks of the program. It is read before any application object exists,
// so that --help, --version and --export-history answer without a display.
struct CommandLine {
    enum class Action {
        Run,           // start the program (the window, or into the tray with --minimized)
        Help,          // print text and end with status 0
        Version,       // print text and end with status 0
        ExportHistory, // write the chip history to exportFile and end
        Error,         // print text on stderr and end with status 2
    };
    Action action = Action::Run;
    bool minimized = false;
    QString exportFile;
    // The help or version text, or what was wrong with the command line.
    QString text;
};

// arguments: the whole command line, the program's name first. Qt's own options (-platform,
// -style, -display, ...) are accepted and left for the application object to take.
CommandLine ParseCommandLine(const QStringList& arguments);

} // namespace arvo
