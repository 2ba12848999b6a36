/*
 * Builds the program under test around the rig's virtual clock, scripted dialogs, private device
 * folder and settable wall clock, and records what it shows. The constructor wires the Program and
 * collects each progress text; Plug adds emulated scanners and collects each frame they receive;
 * Walk runs one port scan after invalidating the port directory; ChipList reads the window's list
 * rows.
 */
#include "SessionRig.h"

namespace arvo::test {

SessionRig::SessionRig(std::unique_ptr<KeyInjector> keys)
    : directory(folder.path()), wallNow(QDate(2026, 12, 7), QTime(14, 5)) {
    // With no injector given, a recorder is made and kept in typed before its ownership passes to
    // the Program.
    if (!keys) {
        auto recorder = std::make_unique<RecordingKeyInjector>();
        typed = recorder.get();
        keys = std::move(recorder);
    }
    program = std::make_unique<Program>(
        clock, dialogs, directory, [this] { return wallNow; }, std::move(keys));
    QObject::connect(&program->Window, &MainWindow::progressShown,
                     [this](const QString& text) { progress << text; });
}

// Members would die in reverse declaration order, scanners before program; these resets make the
// program go first.
SessionRig::~SessionRig() {
    program.reset();
    scanners.clear();
}

emu::ScannerEmulator& SessionRig::Plug(emu::EmulatorScript script, const QString& linkName) {
    auto scanner =
        std::make_unique<emu::ScannerEmulator>(clock, std::move(script), folder.path(), linkName);
    // Emulator logging stays off unless ARVO_EMULATOR_LOG is set and non-empty.
    if (qEnvironmentVariableIsEmpty("ARVO_EMULATOR_LOG"))
        scanner->SetLogger({});
    QObject::connect(scanner.get(), &emu::ScannerEmulator::frameReceived,
                     [this](const QByteArray& frame) { frames << frame; });
    QString error;
    // A scanner that cannot be plugged ends the whole test process.
    if (!scanner->Plug(&error))
        qFatal("cannot plug the emulated scanner: %s", qPrintable(error));
    scanners.push_back(std::move(scanner));
    // The next walk must see the new link.
    directory.Invalidate();
    return *scanners.back();
}

void SessionRig::Walk() {
    directory.Invalidate();
    program->Walk.ScanPorts();
}

QStringList SessionRig::ChipList() const {
    QStringList rows;
    for (int i = 0; i < program->Window.ChipListBox->count(); ++i)
        rows << program->Window.ChipListBox->item(i)->text();
    return rows;
}

} // namespace arvo::test
