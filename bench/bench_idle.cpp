// The program left alone: started as users start it, walking ports 3 to 255 every second with
// two USB serial devices present that are no scanners (one never answers, one answers
// something else), so both are probed again on every walk.
//
// Figures: processor time over the measured span as a share of one core (target: under
// 0.2%), and resident memory at its end and at its peak (target: under 80 MB).
// ARVO_BENCH_IDLE_SECONDS changes the span (60 s).
#include "BenchSupport.h"
#include "emulator/PtyDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using arvo::bench::ProcessCpuMs;
using arvo::bench::StatusMb;
using arvo::bench::WallMs;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIsSet("ARVO_BENCH_IDLE_SECONDS")
                            ? qEnvironmentVariableIntValue("ARVO_BENCH_IDLE_SECONDS")
                            : 60;
    QTemporaryDir home;
    const QString devices = home.filePath(QStringLiteral("serial"));

    arvo::emu::PtyDevice silent(devices, QStringLiteral("usb-Other_Maker_Silent-if00-port0"));
    arvo::emu::PtyDevice talker(devices, QStringLiteral("usb-Other_Maker_Modem-if00-port0"));
    if (!silent.Open() || !talker.Open()) {
        std::printf("idle: cannot make the two devices\n");
        return 1;
    }
    int probes = 0;
    QObject::connect(&talker, &arvo::emu::PtyDevice::bytesReceived, [&](const QByteArray& b) {
        if (b.contains('\r')) {
            ++probes;
            talker.Write("ERROR\r\n");
        }
    });

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ARVO_SERIAL_BY_ID"), devices);
    for (const char* variable :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.filePath(QLatin1String(variable));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QLatin1String(variable), path);
    }
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ARVO_PROGRAM_PATH), {});
    if (!program.waitForStarted()) {
        std::printf("idle: the program did not start\n");
        return 1;
    }
    const qint64 pid = program.processId();

    // Start-up and the first walks are not idle; the span starts once they are over.
    double startWall = 0, startCpu = 0;
    int startProbes = 0;
    QTimer::singleShot(5000, [&] {
        startWall = WallMs();
        startCpu = ProcessCpuMs(pid);
        startProbes = probes;
        QTimer::singleShot(seconds * 1000, [&] {
            const double wall = WallMs() - startWall;
            const double cpu = ProcessCpuMs(pid) - startCpu;
            std::printf("idle over %.0f s, walking ports 3 to 255 with two other devices:\n",
                        wall / 1000);
            std::printf("  processor time      %7.1f ms, %.3f%% of one core (target: under "
                        "0.2%%)\n",
                        cpu, 100.0 * cpu / wall);
            std::printf("  resident memory     %7.1f MB, peak %.1f MB (target: under 80 MB)\n",
                        StatusMb(pid, "VmRSS:"), StatusMb(pid, "VmHWM:"));
            std::printf("  probes answered     %7d (the walk kept looking)\n",
                        probes - startProbes);
            program.terminate();
            program.waitForFinished(5000);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
