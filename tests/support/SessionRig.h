#pragma once

#include "RecordingKeyInjector.h"
#include "ScriptedDialogs.h"
#include "VirtualClock.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/linux/LinuxPortDirectory.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace arvo::test {

// The whole program as main() builds it, with the real window, serial controls and port walk,
// but a virtual clock, scripted message boxes, a wall clock the test sets, and a private device
// folder where emulated scanners are plugged in. Keys typed in keyboard-wedge mode are recorded,
// unless the rig is given an injector that types them.
class SessionRig {
public:
    explicit SessionRig(std::unique_ptr<KeyInjector> keys = {});
    ~SessionRig();

    // Plugs in an emulated scanner; link names decide the port numbers (3, 4, ... by name).
    emu::ScannerEmulator& Plug(emu::EmulatorScript script,
                               const QString& linkName = QStringLiteral("usb-Scanner_A-port0"));

    // One tick of Timer1.
    void Walk();

    QStringList ChipList() const;

    QTemporaryDir folder;
    LinuxPortDirectory directory;
    VirtualClock clock;
    ScriptedDialogs dialogs;
    QDateTime wallNow;
    RecordingKeyInjector* typed = nullptr; // the recorder, when the rig made one
    std::unique_ptr<Program> program;
    std::vector<std::unique_ptr<emu::ScannerEmulator>> scanners;
    QStringList progress;     // every status text shown, in order
    QList<QByteArray> frames; // every frame any scanner received, in order
};

} // namespace arvo::test
