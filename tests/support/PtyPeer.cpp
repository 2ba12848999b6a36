#include "PtyPeer.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace arvo::test {

PtyPeer::PtyPeer(const QString& folder, const QString& linkName) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        Unplug();
        return;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        Unplug();
        return;
    }
    const QString slavePath = QString::fromLocal8Bit(name);
    // Holding the device end open keeps the pty alive between the program's opens and closes.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        Unplug();
        return;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    linkPath_ = folder + QLatin1Char('/') + linkName;
    QFile::remove(linkPath_);
    if (!QFile::link(slavePath, linkPath_)) {
        Unplug();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PtyPeer::OnReadable);
    writeNotifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &PtyPeer::Flush);
}

PtyPeer::~PtyPeer() {
    Unplug();
}

void PtyPeer::Write(const QByteArray& bytes) {
    outgoing_.append(bytes);
    Flush();
}

void PtyPeer::Flush() {
    // The pty holds only a few kilobytes; the rest goes out as the program reads.
    while (master_ >= 0 && !outgoing_.isEmpty()) {
        const ssize_t n = ::write(master_, outgoing_.constData(), size_t(outgoing_.size()));
        if (n > 0) {
            outgoing_.remove(0, n);
        } else {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                outgoing_.clear();
            break;
        }
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(!outgoing_.isEmpty());
}

void PtyPeer::OnReadable() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received_.append(buffer, n);
        partial_.append(buffer, n);
    }
    for (qsizetype cr = partial_.indexOf('\r'); cr >= 0; cr = partial_.indexOf('\r')) {
        const QByteArray frame = partial_.left(cr + 1);
        partial_.remove(0, cr + 1);
        if (onFrame)
            onFrame(frame);
    }
}

void PtyPeer::Unplug() {
    notifier_.reset();
    writeNotifier_.reset();
    outgoing_.clear();
    if (!linkPath_.isEmpty())
        QFile::remove(linkPath_);
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

} // namespace arvo::test
