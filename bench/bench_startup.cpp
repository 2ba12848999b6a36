// Start-up to the window shown: the program as users start it, beside a plain Qt window with a
// menu bar and a list started the same way. Both run as fresh processes on an X server of
// their own (Xvfb); the time runs from starting the process until the X server maps its
// top-level window, as seen by this process on the server's root window.
//
// Figures: the median, fastest and slowest start-up of each, over alternating runs, and the
// ratios of the medians and of the fastest (target: within 1.3 times the plain window); then
// the processor time each process had used when its window was shown, which a busy machine
// disturbs far less than the wall time.
#include "BenchSupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <vector>

namespace {

constexpr int kRuns = 25;

using arvo::bench::WallMs;

struct Start {
    double wallMs = -1;
    double processorMs = -1;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// An X server of this benchmark's own.
struct Server {
    QProcess xvfb;
    Display* display = nullptr;
    QString name;

    bool Start() {
        for (int n = 170; n < 200 && !display; ++n) {
            name = QStringLiteral(":%1").arg(n);
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            xvfb.start(QStringLiteral("Xvfb"),
                       {name, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
            if (!xvfb.waitForStarted())
                return false;
            for (int i = 0; i < 100 && !display && xvfb.state() == QProcess::Running; ++i) {
                display = XOpenDisplay(name.toLatin1().constData());
                if (!display)
                    QProcess().execute(QStringLiteral("sleep"), {QStringLiteral("0.05")});
            }
            if (!display) {
                xvfb.kill();
                xvfb.waitForFinished();
            }
        }
        if (display)
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        return display != nullptr;
    }

    // Waits for the next top-level window to be mapped; the time it was seen, or -1.
    double WaitForMap(double limitMs) {
        const double deadline = WallMs() + limitMs;
        while (WallMs() < deadline) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect &&
                    event.xmap.event == DefaultRootWindow(display))
                    return WallMs();
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        return -1;
    }

    ~Server() {
        if (display)
            XCloseDisplay(display);
        xvfb.terminate();
        xvfb.waitForFinished();
    }
};

// One start of a program, to its window shown; then it is asked to end and waited for.
Start StartOnce(Server& server, const QString& program, const QString& home) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_RUNTIME_DIR", "ARVO_SERIAL_BY_ID"}) {
        const QString path = home + QLatin1Char('/') + QLatin1String(variable);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QLatin1String(variable), path);
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double start = WallMs();
    process.start(program, {});
    const double shown = server.WaitForMap(10'000);
    const double processor = arvo::bench::ProcessCpuMs(process.processId());
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    if (shown < 0)
        return {};
    return {shown - start, processor};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Server server;
    if (!server.Start()) {
        std::printf("start-up: no Xvfb could be started; nothing measured\n");
        return 0;
    }
    QTemporaryDir home;
    const QString programs[2] = {QStringLiteral(ARVO_PROGRAM_PATH),
                                 QStringLiteral(ARVO_PLAIN_WINDOW_PATH)};
    std::vector<double> times[2];
    std::vector<double> processor[2];
    // A first start of each warms the caches and is not counted.
    for (const QString& program : programs)
        StartOnce(server, program, home.path());
    for (int run = 0; run < kRuns; ++run) {
        for (int which = 0; which < 2; ++which) {
            const Start start = StartOnce(server, programs[which], home.path());
            if (start.wallMs < 0) {
                std::printf("start-up: %s showed no window\n", qPrintable(programs[which]));
                return 1;
            }
            times[which].push_back(start.wallMs);
            processor[which].push_back(start.processorMs);
        }
    }
    const char* names[2] = {"arvo-scanner", "plain Qt window"};
    double medians[2], fastest[2];
    std::printf("start-up to the window shown, %d runs each: median (fastest, slowest)\n", kRuns);
    for (int which = 0; which < 2; ++which) {
        const auto [low, high] = std::minmax_element(times[which].begin(), times[which].end());
        medians[which] = Median(times[which]);
        fastest[which] = *low;
        std::printf("  %-18s %7.1f ms (%.1f, %.1f)\n", names[which], medians[which], *low, *high);
    }
    std::printf("  ratio of medians   %7.2f (target: 1.30 or less)\n", medians[0] / medians[1]);
    std::printf("  ratio of fastest   %7.2f\n", fastest[0] / fastest[1]);
    const double used[2] = {Median(processor[0]), Median(processor[1])};
    std::printf("processor time used by the window shown, median:\n");
    for (int which = 0; which < 2; ++which)
        std::printf("  %-18s %7.1f ms\n", names[which], used[which]);
    std::printf("  ratio              %7.2f\n", used[0] / used[1]);
    return 0;
}
