#pragma once

#include "platform/PortDirectory.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace arvo {

// USB serial devices are the entries of the device folder: udev's /dev/serial/by-id, or the
// folder named by ARVO_SERIAL_BY_ID; without the folder, /dev/ttyUSB* and /dev/ttyACM*. A
// device takes the lowest free number from 3 up when it is first seen; devices first seen
// together are numbered in the order of their names. Ports 1 and 2 are the built-in /dev/ttyS0
// and /dev/ttyS1.
//
// A device is one entry as it was created: an entry that is removed and made again (the same
// scanner pulled and plugged back, or another one under the same name) is a new device. The
// number of a device that went is not given to another until PortStatus has reported it
// absent once, so the walk always sees a removal before a new device under that number.
class LinuxPortDirectory final : public PortDirectory {
public:
    // byIdFolder empty: ARVO_SERIAL_BY_ID if set, else /dev/serial/by-id.
    explicit LinuxPortDirectory(QString byIdFolder = {});

    std::optional<Device> Find(int port) override;
    int PortStatus(int port) override;
    void Invalidate() override { listedAtMs_ = -1; }
    bool AwaitingNewDevice() const override { return !awaiting_.isEmpty(); }
    std::optional<Refusal> WhyRefused(int port, bool openRefused = false) override;

    QString Folder() const { return byIdFolder_; }

    // How long a device that cannot be used yet counts as not there, from when it was first
    // seen, before it counts as held by someone else.
    static constexpr qint64 kNewDeviceGraceMs = 3000;
    void SetNewDeviceGraceMs(qint64 ms) { newDeviceGraceMs_ = ms; }

private:
    struct Entry {
        QString name;     // the entry's file name
        QString path;     // the device it leads to
        QString identity; // what makes this entry this device
    };

    void RefreshIfStale();
    void Refresh();
    QList<Entry> ListEntries() const;
    int NextFreeNumber() const;

    QString byIdFolder_;
    QHash<QString, int> numbers_; // identity -> port number, for the devices present
    QHash<int, Device> devices_;  // port number -> device
    QList<int> retired_;          // numbers of devices gone but not yet reported absent
    qint64 listedAtMs_ = -1;
    QHash<QString, qint64> firstSeenMs_; // identity -> when it was first listed
    QHash<int, qint64> seenSinceMs_;     // port number -> when its device was first listed
    QSet<int> awaiting_;                 // ports last called absent while they settle
    qint64 newDeviceGraceMs_ = kNewDeviceGraceMs;
};

// The live process, other than this one, that holds the device at path through a serial lock
// file; 0 when none does.
qint64 LockHolderOf(const QString& devicePath);
// Whether another live process holds the device at path through a serial lock file.
inline bool IsLockedByOtherProcess(const QString& devicePath) {
    return LockHolderOf(devicePath) != 0;
}
// Whether this process may read and write the device at path, by its owner, group and mode.
bool MayOpen(const QString& devicePath);

} // namespace arvo
