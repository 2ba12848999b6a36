#pragma once

#include "platform/DeviceWatcher.h"

class QSocketNotifier;

namespace arvo {

// Watches the device folder through inotify: /dev/serial/by-id, or the folder named by
// ARVO_SERIAL_BY_ID. udev makes /dev/serial/by-id only when the first USB serial device
// appears and may remove it when the last goes, so while the folder is missing the nearest
// folder above it that exists is watched for the folder's way back, and /dev for the
// /dev/ttyUSB* and /dev/ttyACM* nodes that the port directory lists instead.
class InotifyDeviceWatcher final : public DeviceWatcher {
    Q_OBJECT
public:
    explicit InotifyDeviceWatcher(QString byIdFolder, QObject* parent = nullptr);
    ~InotifyDeviceWatcher() override;

    bool IsWatching() const override { return fd_ >= 0; }
    QString Folder() const { return folder_; }

private:
    // Places the watches for the folder as it is now.
    void Arm();
    void Disarm();
    void OnReadable();

    QString folder_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    int folderWatch_ = -1;
    int ancestorWatch_ = -1;
    QString towardsFolder_; // the name in the watched ancestor that leads to the folder
    int devWatch_ = -1;
};

} // namespace arvo
