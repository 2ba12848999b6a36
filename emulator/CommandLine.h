#pragma once

#include "emulator/EmulatorScript.h"

#include <QString>
#include <optional>

class QCommandLineParser;

namespace arvo::emu {

// What the emulator program is told on its command line.
struct CommandLine {
    EmulatorScript script;
    QString deviceFolder;
    QString linkName;
    QString logFile; // empty: log to stderr
};

// Declares every word of SettingWords() as an option "--word value", with --help and the text
// it prints.
void SetUpParser(QCommandLineParser& parser);

// Reads a command line that the parser has parsed: the script file first, then the options in
// the order given. Refusals name the option and its value.
std::optional<CommandLine> ReadCommandLine(const QCommandLineParser& parser,
                                           QString* error = nullptr);

} // namespace arvo::emu
