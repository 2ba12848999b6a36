#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace arvo {

// Gives the machine's serial devices the small, stable port numbers that the rest of the
// program works with. USB serial devices are the entries of the device folder (udev's
// /dev/serial/by-id, or the folder named by ARVO_SERIAL_BY_ID; without the folder, /dev/ttyUSB*
// and /dev/ttyACM*). A device takes the lowest free number from 3 up when it is first seen and
// keeps it while it stays present. Ports 1 and 2 are the built-in /dev/ttyS0 and /dev/ttyS1.
class PortDirectory {
public:
    enum Status { Free = 0, Held = 1, Absent = 2 };

    struct Device {
        QString path;       // what to open (a link is resolved to its device)
        QString deviceName; // "USB Serial Port (name)" for USB devices
    };

    // byIdFolder empty: ARVO_SERIAL_BY_ID if set, else /dev/serial/by-id.
    explicit PortDirectory(QString byIdFolder = {});

    std::optional<Device> Find(int port);
    int PortStatus(int port);

    // Forgets the cached listing so that the next question reads the device folder again.
    void Invalidate() { listedAtMs_ = -1; }

private:
    void RefreshIfStale();
    void Refresh();

    QString byIdFolder_;
    QHash<QString, int> numbers_; // entry name -> port number
    QHash<int, Device> devices_;  // port number -> device
    qint64 listedAtMs_ = -1;
};

// Whether another live process holds the device at path through a serial lock file.
bool IsLockedByOtherProcess(const QString& devicePath);

} // namespace arvo
