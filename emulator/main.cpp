// arvo-scanner-emulator: plays a scanner on a pseudo-terminal until it is told to stop.

#include "emulator/CommandLine.h"
#include "emulator/ScannerEmulator.h"
#include "platform/Clock.h"
#include "platform/qt/SystemClock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using arvo::emu::ScannerEmulator;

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
            // fromHex skips what is not a hex digit: "0G" would send a byte nobody asked for.
            static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}\\s*)+$"));
            if (hex.match(rest).hasMatch())
                emulator_.SendRaw(QByteArray::fromHex(rest.toLatin1()));
            else
                Complain(QStringLiteral("stdin: \"%1\" is not pairs of hex digits").arg(rest));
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
    arvo::emu::SetUpParser(parser);
    parser.process(app);
    QString error;
    const auto options = arvo::emu::ReadCommandLine(parser, &error);
    if (!options) {
        Complain(error);
        return 1;
    }

    arvo::SystemClock clock;
    ScannerEmulator emulator(clock, options->script, options->deviceFolder, options->linkName);
    QFile log;
    if (!options->logFile.isEmpty()) {
        log.setFileName(options->logFile);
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
