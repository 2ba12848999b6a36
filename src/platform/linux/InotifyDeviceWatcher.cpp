/*
 * Turns inotify events on the device folder into at most one changed signal per batch of events.
 * The constructor opens a nonblocking inotify descriptor and hands it to a QSocketNotifier. Arm
 * places a watch on the folder or, when the folder is missing, on its nearest existing ancestor
 * and on /dev. OnReadable drains the queued events, decides whether the device list may have
 * changed and whether the watches must be placed again, then re-arms before emitting. If
 * inotify_init1 fails, no notifier is made and IsWatching reports false.
 */
#include "platform/linux/InotifyDeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace arvo {

namespace {

const QString kDevFolder = QStringLiteral("/dev");

// Entries appearing or disappearing, renames into or out of the folder included, are what can
// change the list of devices.
constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The watched folder itself being removed or moved leaves its watch useless, so these events ask
// for a re-arm.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

bool IsFallbackNode(const QString& name) {
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

} // namespace

InotifyDeviceWatcher::InotifyDeviceWatcher(QString byIdFolder, QObject* parent)
    : DeviceWatcher(parent), folder_(QDir::cleanPath(std::move(byIdFolder))) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InotifyDeviceWatcher::OnReadable);
    Arm();
}

InotifyDeviceWatcher::~InotifyDeviceWatcher() {
    if (fd_ >= 0) {
        // The notifier goes before the descriptor it polls is closed.
        delete notifier_;
        ::close(fd_);
    }
}

void InotifyDeviceWatcher::Disarm() {
    // Each descriptor is reset to -1 so that OnReadable never matches events against a watch that
    // has been removed.
    for (int* wd : {&folderWatch_, &ancestorWatch_, &devWatch_}) {
        if (*wd >= 0)
            ::inotify_rm_watch(fd_, *wd);
        *wd = -1;
    }
    towardsFolder_.clear();
}

void InotifyDeviceWatcher::Arm() {
    Disarm();
    const auto watch = [this](const QString& path, uint32_t mask) {
        // IN_MASK_ADD merges the masks when one path is watched twice, as /dev is when it is both
        // the ancestor and the fallback, and inotify then returns one descriptor for both.
        return ::inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                                   mask | IN_ONLYDIR | IN_MASK_ADD);
    };
    folderWatch_ = watch(folder_, kEntryEvents | kSelfEvents);
    if (folderWatch_ >= 0)
        return;

    // The folder is not there (yet): wait for it where it will appear.
    QString child = folder_;
    // Walks upward; for /dev/serial/by-id with /dev/serial missing, /dev/serial fails, /dev
    // succeeds and towardsFolder_ becomes "serial". At "/" the path of the path is itself, which
    // ends the loop.
    QString parent = QFileInfo(child).path();
    while (parent != child) {
        ancestorWatch_ = watch(parent, kEntryEvents | kSelfEvents);
        if (ancestorWatch_ >= 0) {
            towardsFolder_ = QFileInfo(child).fileName();
            break;
        }
        child = parent;
        parent = QFileInfo(child).path();
    }
    // Meanwhile the port directory lists the /dev nodes themselves.
    devWatch_ = watch(kDevFolder, kEntryEvents);
}

void InotifyDeviceWatcher::OnReadable() {
    bool changed = false;
    bool rearm = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        // The descriptor is nonblocking, so the loop ends when the queue is empty instead of
        // waiting.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // Each record is the fixed header followed by len bytes of padded name.
            p += sizeof(inotify_event) + event->len;
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: look again at everything.
                changed = rearm = true;
                continue;
            }
            // The same folder may serve more than one purpose (/dev as the ancestor of
            // /dev/serial and as the fallback), so every watch is asked.
            if (event->wd == folderWatch_) {
                changed = true;
                if (event->mask & (kSelfEvents | IN_IGNORED))
                    rearm = true;
            }
            if (event->wd == ancestorWatch_) {
                // Only the name leading to the folder matters; once it appears, Arm watches one
                // level closer or the folder itself.
                if (name == towardsFolder_) {
                    changed = rearm = true;
                } else if (event->mask & (kSelfEvents | IN_IGNORED)) {
                    rearm = true;
                }
            }
            if (event->wd == devWatch_ && IsFallbackNode(name))
                changed = true;
        }
    }
    // The watches are replaced at most once per batch, however many events asked for it.
    if (rearm)
        Arm();
    if (changed)
        emit this->changed();
}

// Same fallback order as the LinuxPortDirectory constructor, so the watcher and the directory look
// at the same folder.
std::unique_ptr<DeviceWatcher> CreateDeviceWatcher(const QString& byIdFolder) {
    QString folder = byIdFolder;
    if (folder.isEmpty())
        folder = qEnvironmentVariable("ARVO_SERIAL_BY_ID");
    if (folder.isEmpty())
        folder = QStringLiteral("/dev/serial/by-id");
    return std::make_unique<InotifyDeviceWatcher>(folder);
}

} // namespace arvo
