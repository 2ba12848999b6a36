#include "platform/linux/LinuxPortDirectory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include <cerrno>
#include <csignal>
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
            it = numbers_.erase(it);
        }
    }

    devices_.clear();
    for (const Entry& e : present) {
        int number = numbers_.value(e.identity, 0);
        if (number == 0) {
            number = NextFreeNumber();
            if (number == 0)
                continue;
            retired_.removeAll(number);
            numbers_.insert(e.identity, number);
        }
        devices_.insert(number, Device{e.path, QStringLiteral("USB Serial Port (%1)").arg(e.name)});
    }
    listedAtMs_ = MonotonicMs();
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
        return Absent;
    }
    const QByteArray native = QFile::encodeName(device->path);
    if (::access(native.constData(), R_OK | W_OK) != 0 || IsLockedByOtherProcess(device->path))
        return Held;
    return Free;
}

std::unique_ptr<PortDirectory> CreatePortDirectory(const QString& byIdFolder) {
    return std::make_unique<LinuxPortDirectory>(byIdFolder);
}

bool IsLockedByOtherProcess(const QString& devicePath) {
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
            return true;
    }
    return false;
}

} // namespace arvo
