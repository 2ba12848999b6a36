#include "platform/linux/LinuxPortDirectory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace arvo {

namespace {

constexpr int kFirstUsbPort = 3;
constexpr int kLastPort = 255;
// A walk asks for up to 253 ports within a millisecond; one reading of the folder serves them
// all, and a plugged device is still seen on the next walk.
constexpr qint64 kListingLifetimeMs = 50;

qint64 MonotonicMs() {
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference();
}

QString BuiltInPath(int port) {
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

// The entry itself (the link, or the device node in /dev) and the node it leads to. A link
// made anew has a new inode or, where the file system reuses inodes at once, a new change time
// (nothing changes a link after it is made); a device node keeps its inode but may have its
// owner and mode set a moment after it appears, so its change time does not count.
QString IdentityOf(const QString& entryPath, const QString& target) {
    struct stat entry {};
    struct stat node {};
    if (::lstat(QFile::encodeName(entryPath).constData(), &entry) != 0 ||
        ::stat(QFile::encodeName(target).constData(), &node) != 0)
        return {};
    const bool link = S_ISLNK(entry.st_mode);
    return QStringLiteral("%1:%2:%3.%4:%5:%6")
        .arg(quint64(entry.st_dev))
        .arg(quint64(entry.st_ino))
        .arg(link ? qint64(entry.st_ctim.tv_sec) : 0)
        .arg(link ? qint64(entry.st_ctim.tv_nsec) : 0)
        .arg(quint64(node.st_rdev))
        .arg(target);
}

} // namespace

LinuxPortDirectory::LinuxPortDirectory(QString byIdFolder) : byIdFolder_(std::move(byIdFolder)) {
    if (byIdFolder_.isEmpty())
        byIdFolder_ = qEnvironmentVariable("ARVO_SERIAL_BY_ID");
    if (byIdFolder_.isEmpty())
        byIdFolder_ = QStringLiteral("/dev/serial/by-id");
}

void LinuxPortDirectory::RefreshIfStale() {
    if (listedAtMs_ < 0 || MonotonicMs() - listedAtMs_ >= kListingLifetimeMs)
        Refresh();
}

QList<LinuxPortDirectory::Entry> LinuxPortDirectory::ListEntries() const {
    QList<Entry> present;
    QDir byId(byIdFolder_);
    QFileInfoList entries;
    if (byId.exists()) {
        entries = byId.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    } else {
        entries = QDir(QStringLiteral("/dev"))
                      .entryInfoList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                     QDir::System | QDir::Files, QDir::Name);
    }
    for (const QFileInfo& e : entries) {
        const QString target = e.canonicalFilePath(); // empty for a dangling link
        if (target.isEmpty())
            continue;
        const QString identity = IdentityOf(e.absoluteFilePath(), target);
        if (!identity.isEmpty())
            present.append({e.fileName(), target, identity});
    }
    return present;
}

int LinuxPortDirectory::NextFreeNumber() const {
    QList<int> taken = numbers_.values();
    taken += retired_;
    std::sort(taken.begin(), taken.end());
    int number = kFirstUsbPort;
    for (int t : taken) {
        if (t == number)
            ++number;
        else if (t > number)
            break;
    }
    if (number <= kLastPort)
        return number;
    // Every number is taken or waits to be reported absent: the longest-retired serves again.
    return retired_.isEmpty() ? 0 : retired_.first();
}

void LinuxPortDirectory::Refresh() {
    const QList<Entry> present = ListEntries();

    // Devices that went away give their numbers up, but only once a walk has seen them gone.
    QSet<QString> identities;
    for (const Entry& e : present)
        identities.insert(e.identity);
    for (auto it = numbers_.begin(); it != numbers_.end();) {
        if (identities.contains(it.key())) {
            ++it;
        } else {
            retired_.append(it.value());
            firstSeenMs_.remove(it.key());
            it = numbers_.erase(it);
        }
    }

    const qint64 now = MonotonicMs();
    devices_.clear();
    seenSinceMs_.clear();
    for (const Entry& e : present) {
        int number = numbers_.value(e.identity, 0);
        if (number == 0) {
            number = NextFreeNumber();
            if (number == 0)
                continue;
            retired_.removeAll(number);
            numbers_.insert(e.identity, number);
            firstSeenMs_.insert(e.identity, now);
        }
        seenSinceMs_.insert(number, firstSeenMs_.value(e.identity, now));
        devices_.insert(number, Device{e.path, QStringLiteral("USB Serial Port (%1)").arg(e.name)});
    }
    listedAtMs_ = now;
}

std::optional<PortDirectory::Device> LinuxPortDirectory::Find(int port) {
    if (port == 1 || port == 2) {
        const QString path = BuiltInPath(port);
        if (!QFileInfo::exists(path))
            return std::nullopt;
        return Device{path, QStringLiteral("Communications Port (ttyS%1)").arg(port - 1)};
    }
    RefreshIfStale();
    auto it = devices_.constFind(port);
    if (it == devices_.constEnd())
        return std::nullopt;
    return it.value();
}

int LinuxPortDirectory::PortStatus(int port) {
    const auto device = Find(port);
    if (!device) {
        // The asker has now seen this number absent: it may serve the next new device.
        retired_.removeAll(port);
        awaiting_.remove(port);
        return Absent;
    }
    if (!MayOpen(device->path) || IsLockedByOtherProcess(device->path)) {
        // A device found the moment its link appears may not be ready for its user yet: "held"
        // would have the walk leave it alone until it is unplugged, so for a short while it
        // counts as not there, and is asked about again.
        if (port >= kFirstUsbPort &&
            MonotonicMs() - seenSinceMs_.value(port, 0) < newDeviceGraceMs_) {
            awaiting_.insert(port);
            return Absent;
        }
        awaiting_.remove(port);
        return Held;
    }
    awaiting_.remove(port);
    return Free;
}

std::unique_ptr<PortDirectory> CreatePortDirectory(const QString& byIdFolder) {
    return std::make_unique<LinuxPortDirectory>(byIdFolder);
}

std::optional<PortDirectory::Refusal> LinuxPortDirectory::WhyRefused(int port, bool openRefused) {
    const auto device = Find(port);
    if (!device)
        return std::nullopt;
    // A device that has just appeared may be busy or closed for a moment (udev sets its
    // permissions, a modem manager probes it); only one that stays so is worth a word.
    if (port >= kFirstUsbPort && MonotonicMs() - seenSinceMs_.value(port, 0) < newDeviceGraceMs_)
        return std::nullopt;
    Refusal refusal;
    refusal.path = device->path;
    refusal.deviceName = device->deviceName;
    if (!MayOpen(device->path))
        return refusal;
    refusal.reason = Refusal::Reason::Busy;
    if (const qint64 pid = LockHolderOf(device->path)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                 : QString();
        refusal.holder = name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                        : QStringLiteral("%1 (process %2)").arg(name).arg(pid);
        return refusal;
    }
    if (openRefused)
        return refusal;
    return std::nullopt;
}

bool MayOpen(const QString& devicePath) {
    // By the effective user and groups, as open() judges.
    return ::faccessat(AT_FDCWD, QFile::encodeName(devicePath).constData(), R_OK | W_OK,
                       AT_EACCESS) == 0;
}

qint64 LockHolderOf(const QString& devicePath) {
    // Serial programs on Linux (QSerialPort among them) announce an open port with a lock file
    // named after the device, holding the owner's process id.
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList folders{QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
                              QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
                              QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
    for (const QString& folder : folders) {
        QFile lock(folder + QStringLiteral("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        const qint64 pid = lock.readLine().trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return pid;
    }
    return 0;
}

} // namespace arvo
