#include "platform/InstanceLock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace arvo {

namespace {

QString LockFolder() {
    // The runtime folder is the user's own, on this machine, and emptied at boot.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder;
}

} // namespace

InstanceLock::InstanceLock(QString name)
    : path_(LockFolder() + QLatin1Char('/') + name), lock_(std::make_unique<QLockFile>(path_)) {
    // The lock is held for the whole run, however long: only a lock whose process is gone is
    // stale, never one that is merely old.
    lock_->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock() {
    if (lock_->isLocked())
        return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (lock_->tryLock(0))
        return true;
    return lock_->error() != QLockFile::LockFailedError;
}

void InstanceLock::Unlock() {
    if (lock_->isLocked())
        lock_->unlock();
}

bool InstanceLock::IsLocked() const {
    return lock_->isLocked();
}

} // namespace arvo
