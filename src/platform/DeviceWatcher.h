#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace arvo {

// Tells the moment a serial device comes or goes: it watches the folder where this system
// makes an entry for each USB serial device, so that the program need not wait for its next
// look at the ports.
class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeviceWatcher() override = default;

    // False when nothing can be watched here; devices are then found by looking periodically.
    virtual bool IsWatching() const = 0;

signals:
    // An entry appeared or went (or the folder itself did). Several changes that come
    // together are told once.
    void changed();
};

// This system's watcher of the device folder. byIdFolder empty: the folder the port directory
// reads (ARVO_SERIAL_BY_ID, when set, names it instead).
std::unique_ptr<DeviceWatcher> CreateDeviceWatcher(const QString& byIdFolder = {});

} // namespace arvo
