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

    // Why this user cannot open a device that is there.
    struct Refusal {
        enum class Reason { Permission, Busy };
        Reason reason = Reason::Permission;
        QString path;       // the device node, /dev/ttyACM0
        QString deviceName; // as Device::deviceName
        QString holder;     // Busy: the program that holds it, when its lock file says so
    };

    virtual ~PortDirectory() = default;

    virtual std::optional<Device> Find(int port) = 0;
    // Free: present and may be probed; Held: present but not to be probed; Absent: no such port.
    // Asking is what tells the directory that the asker has seen a vanished device's number
    // absent, so that the number may serve another device.
    virtual int PortStatus(int port) = 0;

    // Forgets any cached listing so that the next question looks at the devices again.
    virtual void Invalidate() = 0;

    // Whether PortStatus has just called a device absent because it appeared only a moment ago
    // and cannot be used yet (udev sets a node's owner and mode a moment after it appears).
    // Asking again shortly after finds it usable, or, once it has had time, held.
    virtual bool AwaitingNewDevice() const { return false; }

    // Why the device of port cannot be opened: its permissions, or a lock file of a live
    // process. openRefused: opening it has just failed for want of permission or because it
    // was busy, so a device that its permissions and lock files allow is held exclusively by
    // another program. Nothing for a device that is still settling (see AwaitingNewDevice), or
    // that may be opened.
    virtual std::optional<Refusal> WhyRefused(int port, bool openRefused = false) {
        Q_UNUSED(port);
        Q_UNUSED(openRefused);
        return std::nullopt;
    }
};

// This system's port directory. byIdFolder empty: where this system keeps its USB serial
// devices (ARVO_SERIAL_BY_ID, when set, names the folder instead).
std::unique_ptr<PortDirectory> CreatePortDirectory(const QString& byIdFolder = {});

} // namespace arvo
