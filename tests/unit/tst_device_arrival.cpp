// The device folder watcher on a real folder: entries and the folder itself coming and going.
#include "platform/DeviceWatcher.h"

#include "TestMain.h"
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;

namespace {

// Waits for the watcher to tell at least one change; true if it did.
bool Told(QSignalSpy& spy) {
    if (spy.isEmpty() && !spy.wait(2000))
        return false;
    spy.clear();
    return true;
}

// True when the watcher stays silent for a while.
bool Silent(QSignalSpy& spy) {
    return !spy.wait(150) && spy.isEmpty();
}

} // namespace

class TestDeviceWatcher : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void entriesOfAnExistingFolder() {
        QTemporaryDir dir;
        const auto watcher = CreateDeviceWatcher(dir.path());
        QVERIFY(watcher->IsWatching());
        QSignalSpy spy(watcher.get(), &DeviceWatcher::changed);
        QVERIFY(Silent(spy));

        QVERIFY(QFile::link("/dev/null", dir.filePath("usb-A-port0")));
        QVERIFY(Told(spy));
        QVERIFY(QFile::remove(dir.filePath("usb-A-port0")));
        QVERIFY(Told(spy));
        // udev replaces a link by renaming a new one over it.
        QVERIFY(QFile::link("/dev/zero", dir.filePath(".tmp-link")));
        QVERIFY(Told(spy));
        QVERIFY(QFile::rename(dir.filePath(".tmp-link"), dir.filePath("usb-B-port0")));
        QVERIFY(Told(spy));
    }

    void folderThatAppearsWithTheFirstDevice() {
        // As udev does: /dev/serial and /dev/serial/by-id are made for the first USB serial
        // device, and go with the last.
        QTemporaryDir dev;
        const QString serial = dev.filePath("serial");
        const QString byId = serial + "/by-id";
        const auto watcher = CreateDeviceWatcher(byId);
        QVERIFY(watcher->IsWatching());
        QSignalSpy spy(watcher.get(), &DeviceWatcher::changed);

        // Other entries beside the way to the folder are nothing to look at.
        QVERIFY(QDir().mkpath(dev.filePath("input")));
        QVERIFY(Silent(spy));

        QVERIFY(QDir().mkpath(serial));
        QVERIFY(Told(spy));
        QVERIFY(QDir().mkpath(serial + "/by-path"));
        QVERIFY(Silent(spy));
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(Told(spy));
        QVERIFY(QFile::link("/dev/null", byId + "/usb-A-port0"));
        QVERIFY(Told(spy));

        // The last device goes and the folders with it; the next one brings them back.
        QVERIFY(QFile::remove(byId + "/usb-A-port0"));
        QVERIFY(Told(spy));
        QVERIFY(QDir(serial).removeRecursively());
        QVERIFY(Told(spy));
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(Told(spy));
        QVERIFY(QFile::link("/dev/null", byId + "/usb-B-port0"));
        QVERIFY(Told(spy));
    }
};

ARVO_TEST_GUILESS_MAIN(TestDeviceWatcher)
#include "tst_device_arrival.moc"
