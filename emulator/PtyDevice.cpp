#include "emulator/PtyDevice.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace arvo::emu {

namespace {

QString SystemError(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

PtyDevice::PtyDevice(QString deviceFolder, QString linkName, QObject* parent)
    : QObject(parent), deviceFolder_(std::move(deviceFolder)), linkName_(std::move(linkName)) {}

PtyDevice::~PtyDevice() {
    Close();
}

QString PtyDevice::LinkPath() const {
    return QDir(deviceFolder_).filePath(linkName_);
}

bool PtyDevice::Open(QString* error) {
    if (IsOpen())
        return true;
    int master = -1;
    int slave = -1;
    auto fail = [&](const QString& why) {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        if (error)
            *error = why;
        return false;
    };

    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(SystemError("posix_openpt"));
    if (::grantpt(master) != 0)
        return fail(SystemError("grantpt"));
    if (::unlockpt(master) != 0)
        return fail(SystemError("unlockpt"));
    if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return fail(SystemError("fcntl O_NONBLOCK"));
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
        return fail(SystemError("ptsname_r"));

    // Our own hold on the slave end: without it the pty hangs up every time the host closes
    // the port (after each probe and each session), and bytes written while the host has it
    // closed would be lost to EIO instead of waiting in the line as they would on a cable.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail(SystemError("open slave"));
    // Raw on the slave side: with the line discipline's defaults, a CR from the device would
    // reach the host as LF, and echo would feed what we send back to us as if the host wrote it.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0)
        return fail(SystemError("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0)
        return fail(SystemError("tcsetattr"));

    if (!QDir().mkpath(deviceFolder_))
        return fail(QStringLiteral("cannot create the device folder %1").arg(deviceFolder_));
    const QByteArray link = QFile::encodeName(LinkPath());
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0) {
        // A link left by a device whose process was killed; anything else is not ours to remove.
        if (!S_ISLNK(st.st_mode))
            return fail(QStringLiteral("%1 exists and is not a link").arg(LinkPath()));
        if (::unlink(link.constData()) != 0)
            return fail(SystemError("unlink stale link"));
    }
    if (::symlink(name, link.constData()) != 0)
        return fail(SystemError("symlink"));

    masterFd_ = master;
    slaveFd_ = slave;
    slavePath_ = QString::fromLocal8Bit(name);
    readNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &PtyDevice::OnReadable);
    writeNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &PtyDevice::Flush);
    return true;
}

void PtyDevice::Close() {
    if (!IsOpen())
        return;
    // The notifiers may be the ones whose signal is running right now.
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    readNotifier_ = writeNotifier_ = nullptr;

    // The link goes first, so that a host walking the folder never finds it pointing at a dead
    // pty; a link that another device has since taken over is left alone.
    const QByteArray link = QFile::encodeName(LinkPath());
    char target[256];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QString::fromLocal8Bit(target, n) == slavePath_)
        ::unlink(link.constData());

    ::close(masterFd_);
    ::close(slaveFd_);
    masterFd_ = slaveFd_ = -1;
    output_.clear();
    outputOffset_ = 0;
}

void PtyDevice::OnReadable() {
    QByteArray bytes;
    QString failure;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EIO means no slave end is open, which our own hold rules out; stop listening rather
        // than be woken for it again and again.
        failure = QStringLiteral("reading the master failed (%1); no longer listening")
                      .arg(n == 0 ? QStringLiteral("end of file") : SystemError("read"));
        readNotifier_->setEnabled(false);
        break;
    }
    // A slot may close the device, or close it and open a new one.
    const QSocketNotifier* notifier = readNotifier_;
    if (!bytes.isEmpty())
        emit bytesReceived(bytes);
    if (!failure.isEmpty() && notifier == readNotifier_)
        emit errorOccurred(failure);
}

bool PtyDevice::Write(const QByteArray& bytes) {
    if (!IsOpen())
        return false;
    if (!bytes.isEmpty()) {
        output_.push_back(bytes);
        Flush();
    }
    return true;
}

qsizetype PtyDevice::PendingBytes() const {
    qsizetype pending = -outputOffset_;
    for (const QByteArray& b : output_)
        pending += b.size();
    return pending;
}

void PtyDevice::Flush() {
    while (!output_.empty()) {
        const QByteArray& front = output_.front();
        const ssize_t n = ::write(masterFd_, front.constData() + outputOffset_,
                                  static_cast<size_t>(front.size() - outputOffset_));
        if (n > 0) {
            outputOffset_ += n;
            if (outputOffset_ == front.size()) {
                output_.pop_front();
                outputOffset_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        const QString failure = QStringLiteral("writing failed (%1); %2 bytes dropped")
                                    .arg(SystemError("write"))
                                    .arg(PendingBytes());
        output_.clear();
        outputOffset_ = 0;
        writeNotifier_->setEnabled(false);
        emit errorOccurred(failure);
        return;
    }
    writeNotifier_->setEnabled(!output_.empty());
}

} // namespace arvo::emu
