/*
 * Builds the emulator's command-line interface on QCommandLineParser and turns a parsed command
 * line into a CommandLine. SetUpParser must run, and the parser must process the arguments, before
 * ReadCommandLine reads them back. Every option comes from SettingWords(). The four without a
 * setter are read directly here. All others go to the EmulatorScript after any --script file, so
 * the command line overrides the file.
 */
#include "emulator/CommandLine.h"

#include <QCommandLineParser>
#include <QHash>
#include <QStringList>

namespace arvo::emu {

namespace {

const char kDescription[] =
    R"(Plays a scanner on a pseudo-terminal, for running the program without hardware.

Once plugged, it prints one line "plugged <link> -> <pty>" on stdout; the link stands in the
device folder where the program looks for USB serial devices. "unplugged" is printed when the
scanner goes away. SIGINT or SIGTERM unplug it and end the program; the end of stdin does not.

Records (--record, comma-separated, repeatable):
  924000123456789   15-digit chip number (country = first 3 digits, 004 to 999)
  E00D0C0B0A        10-digit hexadecimal code
  007*002*001       three-group code (groups up to 255, 65535, 65535)
  raw:15CD5B0700E7  six bytes in the order they are sent

Faults (--fault, repeatable): CODE[#N]:ACTION[,ACTION...]
  CODE is a command (PA SN VR VY SC DL WE CE CC TW SE EF RO LP); #N limits the rule to
  the N-th frame with that code, counted from 1 over the whole run. Actions:
  none                 no reply
  delay=MS             reply after MS milliseconds
  extra=N              N bytes 0x00 after the reply
  append=HEX           these bytes after the reply
  reply=HEX            these bytes instead of the reply
  split=S+S+...@MS     the reply in chunks of S bytes, MS ms apart; one S may be
                       "rest" (what the others leave); bytes left over go last
  Examples: SC:split=rest+3+3@50  CE:delay=9000  SN:extra=1  DL:none  SE#4:none
            PA:split=1+1+1+1+1+1+1+1+1+1+1+1@20  (the probe reply byte by byte))";

const char kStdin[] = R"(Lines read from stdin while it stays open:
  chip <number>   send the number and a CR (keyboard mode only)
  raw <hex>       send these bytes
  unplug | plug   pull the scanner out, or put it back)";

// Greedy wrap: words join the current line until one more space and word would pass width, then
// the line is flushed. A word longer than width stands alone, and runs of spaces collapse. Example
// at width 10: "aaa bbb ccc" gives "aaa bbb", since adding " ccc" would make 11, then "ccc".
QString Wrapped(const QString& text, qsizetype width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void SetUpParser(QCommandLineParser& parser) {
    const QString script =
        QStringLiteral("Script file (--script): the same settings, one per line as \"word "
                       "value\", for the words %1. '#' at the start of a line or after a blank "
                       "begins a comment. Options given on the command line apply after the "
                       "file, in the order given.")
            .arg(EmulatorScript::Words().join(QStringLiteral(", ")));
    // Three blocks separated by blank lines: the fixed description, the script paragraph wrapped
    // to 88 columns with the current list of script words, and the stdin commands.
    parser.setApplicationDescription(QStringLiteral("%1\n\n%2\n\n%3")
                                         .arg(QString::fromLatin1(kDescription),
                                              Wrapped(script, 88), QString::fromLatin1(kStdin)));
    parser.addHelpOption();
    for (const SettingWord& w : SettingWords())
        parser.addOption(QCommandLineOption(w.word, w.help, w.valueName));
}

std::optional<CommandLine> ReadCommandLine(const QCommandLineParser& parser, QString* error) {
    CommandLine line;
    // --dir wins, then the environment variable if it is non-empty, then the fallback folder.
    line.deviceFolder = parser.isSet(QStringLiteral("dir")) ? parser.value(QStringLiteral("dir"))
                        : qEnvironmentVariableIsEmpty(qPrintable(kDeviceFolderVariable))
                            ? kFallbackDeviceFolder
                            : qEnvironmentVariable(qPrintable(kDeviceFolderVariable));
    line.linkName = parser.isSet(QStringLiteral("name")) ? parser.value(QStringLiteral("name"))
                                                         : kDefaultLinkName;
    line.logFile = parser.value(QStringLiteral("log"));
    QString why;
    // The file goes first so that command-line options overwrite or add to what it set. Its error
    // already names the path and is passed on unchanged.
    if (parser.isSet(QStringLiteral("script")) &&
        !line.script.ApplyFile(parser.value(QStringLiteral("script")), &why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    // optionNames() lists the options as given, once per use; values() in the same order.
    QHash<QString, int> used;
    const QStringList scriptWords = EmulatorScript::Words();
    // used counts the values taken so far for each word, so the n-th use of a repeated option such
    // as --record gets its n-th value. Words without a setter (dir, name, log, script) were read
    // above and are skipped here.
    for (const QString& word : parser.optionNames()) {
        if (!scriptWords.contains(word))
            continue;
        const QString value = parser.values(word).value(used[word]++);
        if (!line.script.Set(word, value, &why)) {
            if (error)
                *error = QStringLiteral("--%1").arg(why);
            return std::nullopt;
        }
    }
    return line;
}

} // namespace arvo::emu
