/*
 * Builds a QCommandLineParser with --help, --version, --minimized, --export-history and Qt's own
 * options, and turns one pass over the arguments into a CommandLine. The checks run in a fixed
 * order: a parse error, then a stray positional argument, then help, version and export. The first
 * that matches decides the action, so "--help --export-history x" prints the help. Only when none
 * match is the action Run, with the --minimized flag.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace arvo {

namespace {

// Put into the help text in place of "<executable_name>".
const QString kCommand = QStringLiteral("arvo-scanner");

// The options QGuiApplication and QApplication read for themselves; they are allowed here so
// that the user may still pass them, and hidden from the help.
void AllowQtOptions(QCommandLineParser& parser) {
    // Qt options that take a value, such as -platform offscreen. Without them the parser would
    // reject them as unknown.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                             "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Qt options that are plain switches and take no value.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads animal microchip numbers from an Arvo scanner plugged in over USB, "
                       "keeps them in a chip history, and in keyboard-wedge mode types them into "
                       "the application that has the keyboard focus."));
    // Qt's own options come with one dash (-platform offscreen), as Qt programs take them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption minimized(
        QStringLiteral("minimized"),
        QStringLiteral("Start hidden in the notification area, or minimised where the desktop "
                       "has none."));
    parser.addOption(minimized);
    const QCommandLineOption exportHistory(
        QStringLiteral("export-history"),
        QStringLiteral("Write the whole chip history to <file> as CSV and end, without a window. "
                       "Works while the program runs."),
        QStringLiteral("file"));
    parser.addOption(exportHistory);
    AllowQtOptions(parser);

    // Used both when the parser finds the value missing and when an empty one is given, so the
    // user sees one message.
    const QString exportNeedsFile =
        QStringLiteral("--export-history needs the name of the CSV file to write, for example "
                       "--export-history chips.csv");
    CommandLine line;
    if (!parser.parse(arguments)) {
        line.action = CommandLine::Action::Error;
        line.text = parser.errorText();
        // Qt's error text for a missing value quotes the option's name; only that error is
        // replaced.
        if (line.text.contains(QStringLiteral("'--export-history'")))
            line.text = exportNeedsFile;
        return line;
    }
    // The program takes no file or other positional argument; only the first one is named in the
    // message.
    if (!parser.positionalArguments().isEmpty()) {
        line.action = CommandLine::Action::Error;
        line.text = QStringLiteral("Unexpected argument '%1'.")
                        .arg(parser.positionalArguments().constFirst());
        return line;
    }
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        // Without an application object the parser cannot know the command's name.
        line.text = parser.helpText().replace(QStringLiteral("<executable_name>"), kCommand);
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        // The name and version come from the QCoreApplication setters, which main calls before it
        // parses, so no application object is needed.
        line.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion());
        return line;
    }
    if (parser.isSet(exportHistory)) {
        line.exportFile = parser.value(exportHistory);
        // "--export-history=" passes the parser with an empty value; it is caught here.
        if (line.exportFile.isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.text = exportNeedsFile;
            return line;
        }
        line.action = CommandLine::Action::ExportHistory;
        return line;
    }
    // Reached only for Run; with --export-history the flag is ignored.
    line.minimized = parser.isSet(minimized);
    return line;
}

} // namespace arvo
