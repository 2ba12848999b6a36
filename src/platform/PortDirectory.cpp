/*
 * Numbers this machine's serial devices. Ports 1 and 2 are the built-in /dev/ttyS0 and /dev/ttyS1,
 * checked directly each time. Ports from 3 up are USB serial devices, listed from the by-id
 * folder, or from /dev/ttyUSB* and /dev/ttyACM* when that folder does not exist. Refresh keeps a
 * device's number while its entry stays listed and gives each new entry the lowest number not in
 * use. A listing is reused for 50 ms. PortStatus adds permission and lock-file checks to Find.
 */
#include "platform/PortDirectory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace arvo {

namespace {

constexpr int kFirstUsbPort = 3;
// A walk asks for up to 253 ports within a millisecond; one reading of the folder serves them
// all, and a plugged device is still seen on the next walk.
constexpr qint64 kListingLifetimeMs = 50;

qint64 MonotonicMs() {
    QElapsedTimer t;
    t.start();
    // Milliseconds of the monotonic reference clock, so changes to the time of day do not age a
    // listing.
    return t.msecsSinceReference();
}

QString BuiltInPath(int port) {
    // Port 1 is /dev/ttyS0 and port 2 is /dev/ttyS1.
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

} // namespace

PortDirectory::PortDirectory(QString byIdFolder) : byIdFolder_(std::move(byIdFolder)) {
    // The constructor's argument wins, then ARVO_SERIAL_BY_ID, then the standard by-id folder.
    if (byIdFolder_.isEmpty())
        byIdFolder_ = qEnvironmentVariable("ARVO_SERIAL_BY_ID");
    if (byIdFolder_.isEmpty())
        byIdFolder_ = QStringLiteral("/dev/serial/by-id");
}

void PortDirectory::RefreshIfStale() {
    // A negative timestamp counts as never listed.
    if (listedAtMs_ < 0 || MonotonicMs() - listedAtMs_ >= kListingLifetimeMs)
        Refresh();
}

void PortDirectory::Refresh() {
    QList<QPair<QString, QString>> present; // entry name, path to open
    QDir byId(byIdFolder_);
    if (byId.exists()) {
        const auto entries =
            byId.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& e : entries) {
            // Follows the link, for example to /dev/ttyUSB0, which is the path opened.
            const QString target = e.canonicalFilePath(); // empty for a dangling link
            if (!target.isEmpty())
                present.append({e.fileName(), target});
        }
    } else {
        QDir dev(QStringLiteral("/dev"));
        const auto entries =
            dev.entryInfoList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                              QDir::System | QDir::Files, QDir::Name);
        for (const QFileInfo& e : entries)
            present.append({e.fileName(), e.absoluteFilePath()});
    }

    // Devices that went away free their numbers before new ones are numbered.
    QHash<QString, int> kept;
    // Only names still present keep their numbers, so a vanished device's number is free before
    // new entries are numbered below.
    for (const auto& [name, path] : present) {
        Q_UNUSED(path);
        if (auto it = numbers_.constFind(name); it != numbers_.constEnd())
            kept.insert(name, it.value());
    }
    numbers_ = kept;
    devices_.clear();
    for (const auto& [name, path] : present) {
        // Zero means this entry has no number yet.
        int number = numbers_.value(name, 0);
        if (number == 0) {
            QList<int> used = numbers_.values();
            std::sort(used.begin(), used.end());
            number = kFirstUsbPort;
            // Walks the sorted used numbers: with {3, 4, 6} the candidate goes 3→4→5, and 6 is
            // above 5, so the new device gets 5.
            for (int u : used) {
                if (u == number)
                    ++number;
                else if (u > number)
                    break;
            }
            numbers_.insert(name, number);
        }
        // The entry's file name goes into the name shown to the user.
        devices_.insert(number, Device{path, QStringLiteral("USB Serial Port (%1)").arg(name)});
    }
    listedAtMs_ = MonotonicMs();
}

std::optional<PortDirectory::Device> PortDirectory::Find(int port) {
    // Built-in ports bypass the listing and its cache; one whose node is missing is absent.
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

int PortDirectory::PortStatus(int port) {
    const auto device = Find(port);
    if (!device)
        return Absent;
    const QByteArray native = QFile::encodeName(device->path);
    // Held when this user may not both read and write the node, or when a live process other than
    // this one holds a lock file for it.
    if (::access(native.constData(), R_OK | W_OK) != 0 || IsLockedByOtherProcess(device->path))
        return Held;
    return Free;
}

bool IsLockedByOtherProcess(const QString& devicePath) {
    // Serial programs on Linux (QSerialPort among them) announce an open port with a lock file
    // named after the device, holding the owner's process id.
    QString name = devicePath;
    // "/dev/ttyUSB0" becomes "ttyUSB0", and a nested node such as "/dev/pts/3" becomes "pts_3",
    // giving lock names such as "LCK..ttyUSB0".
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
        // The lock's first line, trimmed, must be a decimal process id.
        const qint64 pid = lock.readLine().trimmed().toLongLong(&ok);
        // An unreadable or non-positive id is ignored, and so is this process's own lock.
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 only tests whether the process exists; EPERM means it exists but belongs to
        // another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return true;
    }
    return false;
}

} // namespace arvo
