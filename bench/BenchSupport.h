#pragma once

// What the benchmarks share: clocks, a process's processor time and memory, and folders of
// their own so that no figure depends on the user's settings, history or running program.

#include "platform/Dialogs.h"

#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>

namespace arvo::bench {

// Monotonic milliseconds.
double WallMs();
// Runs this thread's events until done() holds or limitMs pass; false on the limit.
bool RunUntil(const std::function<bool()>& done, int limitMs = 120'000);
// This process's processor time so far, in milliseconds.
double CpuMs();
// Processor time of all threads of process pid so far, in milliseconds, to the nanosecond.
double ProcessCpuMs(qint64 pid);
// A line of /proc/PID/status ("VmRSS:", "VmHWM:"), in megabytes; -1 when it cannot be read.
// pid 0 is this process.
double StatusMb(qint64 pid, const char* key);

// A user who answers No to every question and OK to every message, cancels every input box
// and file dialog: the chips stay on an emulated scanner for its next plug.
class AnswerNo final : public Dialogs {
public:
    Answer MessageBox(const QString&, const QString&, Buttons buttons, Icon) override {
        return AsksYesNo(buttons) ? Answer::No : Answer::Ok;
    }
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

// Call first in main(), before the application object exists: the settings, data and runtime
// folders (the single-instance lock lives there) become temporary ones of this run, the
// offscreen platform is used unless one is set, its notices about features it lacks are not
// printed, and each figure is printed as soon as it is known, also into a pipe.
class BenchEnvironment {
public:
    BenchEnvironment();
    QString Path() const { return root_.path(); }

private:
    QTemporaryDir root_;
};

} // namespace arvo::bench
