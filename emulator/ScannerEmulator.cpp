/*
 * Joins a scanner model to a pty device: bytes the host writes reach the model's Receive, and
 * whatever the model emits through bytesSent is queued on the pty. Plugging opens the pty.
 * Unplugging closes it and then tells the model the line is gone, which drops its half-read input,
 * waiting replies and keyboard mode but keeps its memory and frame list. A scripted unplug from
 * the model closes the device and, if the script gives a replug delay, schedules a new plug
 * through the clock. Each log line is stamped with the milliseconds since construction.
 */
#include "emulator/ScannerEmulator.h"

#include <cstdio>

namespace arvo::emu {

ScannerEmulator::ScannerEmulator(arvo::Clock& clock, EmulatorScript script, QString deviceFolder,
                                 QString linkName, QObject* parent)
    : QObject(parent), clock_(clock), originMs_(clock.NowMs()),
      replugAfterMs_(script.replugAfterMs), model_(clock, std::move(script)),
      pty_(std::move(deviceFolder), std::move(linkName)) {
    logger_ = [](const QString& line) {
        std::fprintf(stderr, "emulator: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    model_.SetLogger([this](const QString& line) { Log(line); });
    connect(&pty_, &PtyDevice::bytesReceived, &model_, &ScannerModel::Receive);
    connect(&pty_, &PtyDevice::errorOccurred, this, &ScannerEmulator::Log);
    connect(&model_, &ScannerModel::bytesSent, &pty_, &PtyDevice::Write);
    connect(&model_, &ScannerModel::frameReceived, this, &ScannerEmulator::frameReceived);
    connect(&model_, &ScannerModel::unplugDue, this, &ScannerEmulator::OnUnplugDue);
}

ScannerEmulator::~ScannerEmulator() {
    // Closing without announcing: the link is removed and the pty closed, but no unplugged signal
    // is emitted.
    Close(false);
}

void ScannerEmulator::SetLogger(std::function<void(const QString& line)> logger) {
    logger_ = std::move(logger);
}

void ScannerEmulator::Log(const QString& line) const {
    if (logger_)
        logger_(QStringLiteral("[%1 ms] %2").arg(clock_.NowMs() - originMs_, 7).arg(line));
}

bool ScannerEmulator::Plug(QString* error) {
    if (IsPlugged())
        return true;
    QString why;
    if (!pty_.Open(&why)) {
        Log(QStringLiteral("plug failed: %1").arg(why));
        if (error)
            *error = why;
        return false;
    }
    Log(QStringLiteral("plugged %1 -> %2").arg(LinkPath(), SlavePath()));
    emit plugged();
    return true;
}

void ScannerEmulator::Unplug() {
    Close(true);
}

void ScannerEmulator::Close(bool announce) {
    if (!IsPlugged())
        return;
    pty_.Close();
    // Called after the pty is closed, so replies the model was still holding cannot be written to
    // the old line.
    model_.LineLost();
    Log(QStringLiteral("unplugged"));
    if (announce)
        emit unplugged();
}

void ScannerEmulator::OnUnplugDue() {
    Unplug();
    // A replugAfterMs_ of -1 leaves the scanner out; any other value plugs a fresh pty after that
    // many clock milliseconds.
    if (replugAfterMs_ >= 0)
        clock_.CallLater(replugAfterMs_, this, [this] { Plug(); });
}

bool ScannerEmulator::SendChip(const QByteArray& chipNumber) {
    if (!IsPlugged()) {
        Log(QStringLiteral("chip %1 not sent: unplugged").arg(QString::fromLatin1(chipNumber)));
        return false;
    }
    return model_.SendChip(chipNumber);
}

bool ScannerEmulator::SendRaw(const QByteArray& bytes) {
    if (!IsPlugged())
        return false;
    model_.SendRaw(bytes);
    return true;
}

} // namespace arvo::emu
