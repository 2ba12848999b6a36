// arvo-scanner-emulator: plays a scanner on a pseudo-terminal until it is told to stop.

#include "emulator/ScannerEmulator.h"
#include "platform/Clock.h"
#include "platform/qt/SystemClock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using arvo::emu::EmulatorScript;
using arvo::emu::ScannerEmulator;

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

Script file (--script): the same settings, one per line as "word value", for the words
serial, scanner-version, record, generate-records, dump-bytes, fault, probe-question,
unplug-at, replug-after, wedge-chips, wedge-interval. '#' at the start of a line or
after a blank begins a comment. Options given on the command line apply after the file.

Lines read from stdin while it stays open:
  chip <number>   send the number and a CR (keyboard mode only)
  raw <hex>       send these bytes
  unplug | plug   pull the scanner out, or put it back)";

int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void Say(const QString& line) {
    std::fputs(line.toLocal8Bit().append('\n').constData(), stdout);
    std::fflush(stdout);
}

void Complain(const QString& line) {
    std::fprintf(stderr, "arvo-scanner-emulator: %s\n", line.toLocal8Bit().constData());
}

// Reads commands from stdin. A person at a terminal or a test driving the emulator through a
// pipe can type chips or pull the scanner; when stdin ends the emulator carries on.
class StdinCommands : public QObject {
public:
    explicit StdinCommands(ScannerEmulator& emulator) : emulator_(emulator) {
        // Started in the background of a shell, a read from the terminal would stop the
        // process; ignored, the read fails instead and stdin is left alone.
        std::signal(SIGTTIN, SIG_IGN);
        if (::fcntl(STDIN_FILENO, F_GETFL) < 0)
            return;
        notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StdinCommands::OnReadable);
    }

private:
    void OnReadable() {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            notifier_->setEnabled(false);
            return;
        }
        buffer_.append(chunk, n);
        for (qsizetype nl; (nl = buffer_.indexOf('\n')) >= 0;) {
            Run(QString::fromLocal8Bit(buffer_.first(nl)).trimmed());
            buffer_.remove(0, nl + 1);
        }
    }

    void Run(const QString& line) {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1).trimmed();
        if (word == QLatin1String("chip") && !rest.isEmpty()) {
            emulator_.SendChip(rest.toLatin1());
        } else if (word == QLatin1String("raw") && !rest.isEmpty()) {
            emulator_.SendRaw(QByteArray::fromHex(rest.toLatin1()));
        } else if (word == QLatin1String("unplug")) {
            emulator_.Unplug();
        } else if (word == QLatin1String("plug")) {
            QString error;
            if (!emulator_.Plug(&error))
                Complain(error);
        } else if (!line.isEmpty()) {
            Complain(QStringLiteral("stdin: \"%1\" is not chip <number>, raw <hex>, unplug or "
                                    "plug")
                         .arg(line));
        }
    }

    ScannerEmulator& emulator_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray buffer_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("arvo-scanner-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QString defaultDir = qEnvironmentVariableIsEmpty("ARVO_SERIAL_BY_ID")
                                   ? QStringLiteral("/tmp/arvo-serial-by-id")
                                   : qEnvironmentVariable("ARVO_SERIAL_BY_ID");
    const QList<QCommandLineOption> own{
        {QStringLiteral("dir"),
         QStringLiteral("Device folder for the link (default: $ARVO_SERIAL_BY_ID, else "
                        "/tmp/arvo-serial-by-id); created if missing."),
         QStringLiteral("folder"), defaultDir},
        {QStringLiteral("name"),
         QStringLiteral("Name of the link (default %1).").arg(ScannerEmulator::kDefaultLinkName),
         QStringLiteral("linkname"), ScannerEmulator::kDefaultLinkName},
        {QStringLiteral("log"),
         QStringLiteral("Log received frames (in hex), replies and events to this file instead "
                        "of stderr."),
         QStringLiteral("file")},
        {QStringLiteral("script"),
         QStringLiteral("Read settings from this file first, one \"word value\" per line."),
         QStringLiteral("file")},
    };
    const QList<QCommandLineOption> scriptOptions{
        {QStringLiteral("serial"),
         QStringLiteral("Serial number, 0 to 16777215 or 0x000000 to 0xFFFFFF (default 4660)."),
         QStringLiteral("n")},
        {QStringLiteral("scanner-version"),
         QStringLiteral("Version: a letter and a number 0 to 255 (default H1). Chips live in "
                        "bank 7 on an H1, bank 31 otherwise; W versions can do keyboard mode."),
         QStringLiteral("ver")},
        {QStringLiteral("record"),
         QStringLiteral("Store records (see above); comma-separated, repeatable."),
         QStringLiteral("records")},
        {QStringLiteral("generate-records"),
         QStringLiteral("Store n more records: chip numbers 900000000000001 upwards."),
         QStringLiteral("n")},
        {QStringLiteral("dump-bytes"),
         QStringLiteral("Answer SC with exactly n bytes, the last six 0xFF, whatever is stored "
                        "(for benchmarks and overflow tests); erasing a scanned-chip sector "
                        "drops it."),
         QStringLiteral("n")},
        {QStringLiteral("fault"), QStringLiteral("Bend a reply (see above); repeatable."),
         QStringLiteral("rule")},
        {QStringLiteral("probe-question"),
         QStringLiteral("Answer PA with \"?\" the first time (once) or every time (always)."),
         QStringLiteral("once|always")},
        {QStringLiteral("unplug-at"),
         QStringLiteral("Unplug on receiving the n-th frame (counting every frame from 1), "
                        "without answering it."),
         QStringLiteral("n")},
        {QStringLiteral("replug-after"),
         QStringLiteral("After the --unplug-at unplug, plug in again after ms milliseconds."),
         QStringLiteral("ms")},
        {QStringLiteral("wedge-chips"),
         QStringLiteral("In keyboard mode (after RO 01), send these chips, comma-separated, one "
                        "every --wedge-interval."),
         QStringLiteral("chips")},
        {QStringLiteral("wedge-interval"),
         QStringLiteral("Milliseconds before each wedge chip (default 1000)."),
         QStringLiteral("ms")},
    };
    parser.addOptions(own);
    parser.addOptions(scriptOptions);
    parser.process(app);

    EmulatorScript script;
    QString error;
    if (parser.isSet(QStringLiteral("script")) &&
        !script.ApplyFile(parser.value(QStringLiteral("script")), &error)) {
        Complain(error);
        return 1;
    }
    for (const QString& word : EmulatorScript::Words()) {
        for (const QString& value : parser.values(word)) {
            if (!script.Set(word, value, &error)) {
                Complain(QStringLiteral("--%1").arg(error));
                return 1;
            }
        }
    }

    arvo::SystemClock clock;
    ScannerEmulator emulator(clock, script, parser.value(QStringLiteral("dir")),
                             parser.value(QStringLiteral("name")));
    QFile log;
    if (parser.isSet(QStringLiteral("log"))) {
        log.setFileName(parser.value(QStringLiteral("log")));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            Complain(QStringLiteral("%1: %2").arg(log.fileName(), log.errorString()));
            return 1;
        }
        emulator.SetLogger([&log](const QString& line) {
            log.write(line.toLocal8Bit().append('\n'));
            log.flush();
        });
    }
    QObject::connect(&emulator, &ScannerEmulator::plugged, [&emulator] {
        Say(QStringLiteral("plugged %1 -> %2").arg(emulator.LinkPath(), emulator.SlavePath()));
    });
    QObject::connect(&emulator, &ScannerEmulator::unplugged,
                     [] { Say(QStringLiteral("unplugged")); });

    // The handler only writes a byte; unplugging (and removing the link) happens on the event
    // loop, where it is safe.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Complain(QStringLiteral("pipe2 failed"));
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        emulator.Unplug();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    StdinCommands commands(emulator);
    if (!emulator.Plug(&error)) {
        Complain(error);
        return 2;
    }
    return QCoreApplication::exec();
}
