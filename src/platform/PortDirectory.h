#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace arvo {

// Gives the machine's serial devices the small port numbers that the rest of the program works
// with, and tells whether a port is there and free. A port number means one device from the
// moment it is given until the program has seen that device gone.
class PortDirectory {
public:
    enum Status { Free = 0, Held = 1, Absent = 2 };

    struct Device {
        QString path;       // what to open
        QString deviceName; // "USB Serial Port (name)" for a USB serial device
    };

    virtual ~PortDirectory() = default;

    virtual std::optional<Device> Find(int port) = 0;
    // Free: present and may be probed; Held: present but not to be probed; Absent: no such port.
    // Asking is what tells the directory that the asker has seen a vanished device's number
    // absent, so that the number may serve another device.
    virtual int PortStatus(int port) = 0;

    // Forgets any cached listing so that the next question looks at the devices again.
    virtual void Invalidate() = 0;
};

// This system's port directory. byIdFolder empty: where this system keeps its USB serial
// devices (ARVO_SERIAL_BY_ID, when set, names the folder instead).
std::unique_ptr<PortDirectory> CreatePortDirectory(const QString& byIdFolder = {});

} // namespace arvo
