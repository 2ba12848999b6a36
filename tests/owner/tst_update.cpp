// The update window against a web service on 127.0.0.1: the version check, downloading and
// starting the installer, failed downloads, and the user guide.
#include "owner/FrmUpdate.h"
#include "owner/OwnerWindows.h"
#include "owner/Update.h"
#include "platform/qt/QtHttpClient.h"

#include "HttpTestServer.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "Unprivileged.h"

#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using namespace arvo::owner;
using namespace std::chrono_literals;
using Reply = arvo::test::HttpTestServer::Reply;

namespace {

// Path under the service base URL that the update window asks for the latest version; tests route
// it on their own server and compare it with the server's recorded requests.
const QString kVersionPath = QStringLiteral("/beta/softwareversion.php");

} // namespace

// Receives the documents that the desktop is asked to open.
class DocumentCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL passed to open, in call order; tests compare the whole list, so a second open of
    // the same guide would show up as an extra entry.
    QList<QUrl> opened;
public slots:
    // Registered with QDesktopServices::setUrlHandler by the slot name "open", so it must stay a
    // slot taking a const QUrl&.
    void open(const QUrl& url) { opened << url; }
};

// Each test function builds its own server and window; init resets the shared fields before every
// function and data row, so no test sees another's files, boxes or callback count.
class TestUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // Handed to every window by reference; init points its ProgramFolder at a fresh temporary
    // folder, and a test sets ServiceBaseUrl to its own server before calling Open.
    ProgramState state_;
    // Records message boxes instead of showing them; tests read ShownBoxes to tell whether, and
    // how, the window reported a failure.
    test::ScriptedDialogs dialogs_;
    // The client used by Open(); the "end" row of cancelledDownload calls its CancelDownloads
    // directly, as the program does when it ends.
    QtHttpClient http_{500ms};
    // Counts calls of the callback each window gets; 1 means the window asked the program to end
    // after starting an installer, 0 means nothing was started.
    int endRequests_ = 0;

    // Uses the shared client; the overload takes another one, such as the scaled-down limits of
    // downloadsPastTheirLimitsFail.
    std::unique_ptr<FrmUpdate> Open() { return Open(http_); }
    std::unique_ptr<FrmUpdate> Open(HttpClient& http) {
        // The window is shown before it is returned, so later isVisible checks tell whether the
        // window itself hid on success, Exit or close.
        auto window =
            std::make_unique<FrmUpdate>(state_, dialogs_, http, [this] { ++endRequests_; });
        window->show();
        return window;
    }

    // After a download that did not install: the window as it was before Update, and no
    // installer, whole or partial, left.
    void ExpectAsBeforeTheDownload(const FrmUpdate& w) {
        QVERIFY(w.isVisible());
        QCOMPARE(w.UpdateButton->text(), QStringLiteral("Update"));
        QVERIFY(w.UpdateButton->isEnabled());
        QVERIFY(!w.DownloadProgress->isVisible());
        QVERIFY(!w.DownloadCancelButton->isVisible());
        // FolderFiles lists hidden files too, so a dot-named partial download left behind would
        // also fail this comparison.
        QCOMPARE(FolderFiles(), QStringList());
    }

    QStringList FolderFiles() const {
        return QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    // Qt Test runs init before every test function and before each row of a data-driven one.
    void init() {
        test::FailOnUnexpectedWarnings();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        // Replaced as a whole so that a ServiceBaseUrl or ProgramFolder set by the previous test
        // cannot leak into this one.
        state_ = ProgramState();
        state_.ProgramFolder = folder_->path();
        dialogs_ = test::ScriptedDialogs();
        endRequests_ = 0;
    }

    // The current version is 1.2, so only a reply greater than it enables Update; "1.10" counts as
    // 1.1 (1.1 < 1.2), so it is shown but not offered. Zero, negative, text, empty and 404 replies
    // all show "Not Available".
    void versionCheck_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("available");
        QTest::addColumn<bool>("offered");
        const QString none = QStringLiteral("Latest Version: Not Available");
        QTest::newRow("1.3") << Reply{200, "1.3", {}} << "Latest Version: 1.3" << true;
        QTest::newRow("2") << Reply{200, "2", {}} << "Latest Version: 2" << true;
        QTest::newRow("1.2") << Reply{200, "1.2", {}} << "Latest Version: 1.2" << false;
        QTest::newRow("1.10 is 1.1") << Reply{200, "1.10", {}} << "Latest Version: 1.10" << false;
        QTest::newRow("0.9") << Reply{200, "0.9", {}} << "Latest Version: 0.9" << false;
        QTest::newRow("0") << Reply{200, "0", {}} << none << false;
        QTest::newRow("-2") << Reply{200, "-2", {}} << none << false;
        QTest::newRow("text") << Reply{200, "new", {}} << none << false;
        QTest::newRow("empty") << Reply{200, "", {}} << none << false;
        // The 404 body "1.3" is a valid version, so this row shows that the status, not the body,
        // decides.
        QTest::newRow("not found") << Reply{404, "1.3", {}} << none << false;
        // A number with more after it is shown, but never becomes a file name or address.
        QTest::newRow("path") << Reply{200, "1.3/../../x", {}} << "Latest Version: 1.3/../../x"
                              << false;
        // A trailing newline keeps the reply on display but withholds the offer, so the version
        // must be the whole body.
        QTest::newRow("line end") << Reply{200, "1.3\n", {}} << "Latest Version: 1.3\n" << false;
        // Shown character for character; the PlainText check in versionCheck keeps the tags from
        // being rendered.
        QTest::newRow("markup") << Reply{200, "2<b>x</b>", {}} << "Latest Version: 2<b>x</b>"
                                << false;
    }

    void versionCheck() {
        QFETCH(Reply, reply);
        QFETCH(QString, available);
        QFETCH(bool, offered);
        test::HttpTestServer server;
        server.Route(kVersionPath, reply);
        state_.ServiceBaseUrl = server.ServiceBaseUrl();

        const auto w = Open();
        QCOMPARE(w->windowTitle(), QStringLiteral("Check for Updates"));
        QCOMPARE(w->VersionLabel->text(), QStringLiteral("Current Version: 1.2"));
        QCOMPARE(w->AvailableLabel->text(), available);
        // With rich text the "markup" row would render as bold, so the label must stay plain text
        // for any server reply.
        QCOMPARE(w->AvailableLabel->textFormat(), Qt::PlainText);
        QCOMPARE(w->UpdateButton->isEnabled(), offered);
        QCOMPARE(w->UpdateButton->text(), QStringLiteral("Update"));
        // Opening fetches the version exactly once and nothing else before Update is clicked; the
        // label checks above also show the check has finished by the time Open returns.
        QCOMPARE(server.Requests(), QStringList{kVersionPath});
        QVERIFY(dialogs_.ShownBoxes().isEmpty());
    }

    // No server listens on that port, so the check fails at once; the window still opens, offers
    // nothing, and Cancel hides it.
    void serverDown() {
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        const auto w = Open();
        QCOMPARE(w->AvailableLabel->text(), QStringLiteral("Latest Version: Not Available"));
        QVERIFY(!w->UpdateButton->isEnabled());
        QTest::mouseClick(w->CancelButton, Qt::LeftButton);
        QVERIFY(!w->isVisible());
    }

    void downloadsAndStartsTheInstaller() {
        // The installer is a shell script that writes its own $0 into this marker, proving that it
        // ran and from which path.
        const QString marker = folder_->filePath(QStringLiteral("installer-ran"));
        test::HttpTestServer server;
        // The marker path sits in single quotes in the script; encodeName gives the file name as
        // local 8-bit bytes.
        server.Route(kVersionPath, "1.3");
        server.Route(QStringLiteral("/setup1.3.exe"),
                     "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(marker) + "'\n");
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        QString captionWhileDownloading;
        bool progressShown = false;
        const auto w = Open();
        // Set after Open, when the version request is already done, so it fires only for the
        // installer request and records the window's look mid-download.
        server.onRequest = [&](const QString&) {
            captionWhileDownloading = w->UpdateButton->text();
            progressShown =
                w->DownloadProgress->isVisible() && w->DownloadCancelButton->isVisible();
        };
        QTest::mouseClick(w->UpdateButton, Qt::LeftButton);

        // QTRY keeps the event loop running until the download finishes and the window calls back
        // once.
        QTRY_COMPARE(endRequests_, 1);
        QCOMPARE(server.Requests(), (QStringList{kVersionPath, "/setup1.3.exe"}));
        QCOMPARE(captionWhileDownloading, QStringLiteral("Please Wait"));
        QVERIFY(progressShown);
        const QString installer = folder_->filePath(QStringLiteral("setup1.3.exe"));
        // The saved installer must carry the executable bit, or it could not have been started.
        QVERIFY(QFileInfo(installer).isExecutable());
        QVERIFY(!w->isVisible());
        QVERIFY(dialogs_.ShownBoxes().isEmpty());
        // The installer really ran.
        QTRY_VERIFY(QFile::exists(marker));
        // The script runs in a process of its own, so the QTRY above waited for the marker after
        // the window had already closed.
        QFile ran(marker);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // $0 is the path the installer was started with; trimmed drops the newline echo added.
        QCOMPARE(ran.readAll().trimmed(), QFile::encodeName(installer));
    }

    void installerWhereTheProgramFolderIsClosed_data() {
        QTest::addColumn<QString>("programFolder");
        // Installed with the system's software: even the superuser's download goes elsewhere.
        QTest::newRow("installed in /usr/bin") << "/usr/bin";
        // The empty row stands for the test's own folder, made read-only at run time.
        QTest::newRow("a folder the user may not write") << "";
    }

    void installerWhereTheProgramFolderIsClosed() {
        QFETCH(QString, programFolder);
        if (programFolder.isEmpty()) {
            // Permission bits do not stop the superuser, so this row needs an unprivileged run for
            // the folder to be closed.
            ARVO_RUN_UNPRIVILEGED();
            // Owner read and search only: the folder can be listed and entered but no file can be
            // created in it.
            QVERIFY(QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::ExeOwner));
            programFolder = folder_->path();
        }
        test::HttpTestServer server;
        server.Route(kVersionPath, "1.3");
        server.Route(QStringLiteral("/setup1.3.exe"), "#!/bin/sh\nexit 0\n");
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        state_.ProgramFolder = programFolder;
        // The expected fallback: a subfolder of the user's generic cache location.
        const QString installer =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
            QStringLiteral("/Arvo Scanner/setup1.3.exe");
        // InstallerPath is checked on its own first, so a wrong path fails as a path mismatch
        // rather than as a failed download.
        QCOMPARE(InstallerPath(state_, QStringLiteral("1.3")), installer);
        const auto w = Open();
        QTest::mouseClick(w->UpdateButton, Qt::LeftButton);
        QTRY_COMPARE(endRequests_, 1);
        QVERIFY(QFileInfo(installer).isExecutable());
        QVERIFY(!QFile::exists(QDir(programFolder).filePath(QStringLiteral("setup1.3.exe"))));
        // Write access returns so QTemporaryDir can delete the folder; the cached installer lies
        // outside it and is removed by hand.
        QFile::setPermissions(folder_->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(installer);
    }

    // Both attempts run in the same window, so the test also shows that Update works again after a
    // failed download.
    void failedDownloadsLeaveNothing() {
        test::HttpTestServer server;
        server.Route(kVersionPath, "1.3");
        // First the installer breaks off half-way, then the server hangs up at once.
        server.Route(QStringLiteral("/setup1.3.exe"),
                     Reply{200, "#!/bin/sh\n", Reply::Mode::Trickle});
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        const auto w = Open();
        // First pass: Trickle promises 1000 bytes more than it sends, so the download stalls until
        // the client gives up; the reroute at the loop's end makes the second pass a hangup.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QTest::mouseClick(w->UpdateButton, Qt::LeftButton);
            // The attempt-th box appears only once that attempt has failed, so the count doubles
            // as the wait.
            QTRY_COMPARE(dialogs_.ShownBoxes().size(), attempt);
            const auto& box = dialogs_.ShownBoxes().last();
            QCOMPARE(box.text, QStringLiteral("Unable to download new version"));
            QCOMPARE(box.title, QStringLiteral("Error"));
            QCOMPARE(box.buttons, Dialogs::Buttons::Ok);
            QCOMPARE(box.icon, Dialogs::Icon::None);
            ExpectAsBeforeTheDownload(*w);
            server.Route(QStringLiteral("/setup1.3.exe"), Reply{200, "", Reply::Mode::Hangup});
        }
        QCOMPARE(endRequests_, 0);
    }

    void downloadsPastTheirLimitsFail_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("elsewhere");
        // With maxBytes 4096, 5000 bytes passes the size limit; Drip sends 200 bytes one per 50
        // ms, about 10 s, past the 1 s whole limit, while each byte keeps the 5 s idle limit
        // quiet.
        QTest::newRow("past the size limit") << Reply{200, QByteArray(5000, 'x'), {}} << false;
        QTest::newRow("past the whole-download limit")
            << Reply{200, QByteArray(200, 'x'), Reply::Mode::Drip} << false;
        // The reply goes unused in this row: the installer path is a redirect instead.
        QTest::newRow("redirected to another host") << Reply{} << true;
    }

    void downloadsPastTheirLimitsFail() {
        QFETCH(Reply, reply);
        QFETCH(bool, elsewhere);
        test::HttpTestServer server;
        test::HttpTestServer other;
        // The other server has a valid installer, so refusing the redirect is the only way this
        // row can fail; the empty request list below proves it was never asked.
        other.Route(QStringLiteral("/setup1.3.exe"), "#!/bin/sh\n");
        server.Route(kVersionPath, "1.3");
        // The target is an absolute URL on the other server's port, another origin than the
        // service.
        if (elsewhere)
            server.Redirect(QStringLiteral("/setup1.3.exe"),
                            other.BaseUrl().toEncoded() + "setup1.3.exe");
        else
            server.Route(QStringLiteral("/setup1.3.exe"), reply);
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        // The real limits, 256 MiB and 10 minutes, scaled down.
        QtHttpClient limited(5s, {/*idle*/ 5s, /*whole*/ 1s, /*maxBytes*/ 4096});
        const auto w = Open(limited);
        QTest::mouseClick(w->UpdateButton, Qt::LeftButton);
        // 4000 ms outlasts the 1 s whole-download limit, so every row's failure box has time to
        // appear.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_.ShownBoxes().size(), 1, 4000);
        QCOMPARE(dialogs_.ShownBoxes().first().text,
                 QStringLiteral("Unable to download new version"));
        ExpectAsBeforeTheDownload(*w);
        QCOMPARE(other.Requests(), QStringList());
        QCOMPARE(endRequests_, 0);
    }

    // Four ways to stop a download: the Cancel beside the progress bar, the window's Exit, the
    // close box, and the program ending.
    void cancelledDownload_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Exit") << "exit";
        QTest::newRow("the close box") << "close";
        QTest::newRow("the program ends") << "end";
    }

    void cancelledDownload() {
        QFETCH(QString, how);
        test::HttpTestServer server;
        // Trickle sends the 10-byte body and declares 1010, so progress stops at 10 of 1010 and
        // the download never finishes.
        server.Route(kVersionPath, "1.3");
        server.Route(QStringLiteral("/setup1.3.exe"),
                     Reply{200, "#!/bin/sh\n", Reply::Mode::Trickle});
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        const auto w = Open();
        QTest::mouseClick(w->UpdateButton, Qt::LeftButton);
        // The first bytes have come; the rest never will.
        QTRY_COMPARE(w->DownloadProgress->value(), 10);
        QCOMPARE(w->DownloadProgress->maximum(), 1010);
        QVERIFY(w->DownloadCancelButton->isVisible());
        QCOMPARE(w->UpdateButton->text(), QStringLiteral("Please Wait"));
        QVERIFY(!w->UpdateButton->isEnabled());

        if (how == "cancel") {
            QTest::mouseClick(w->DownloadCancelButton, Qt::LeftButton);
            ExpectAsBeforeTheDownload(*w);
        } else if (how == "exit") {
            QTest::mouseClick(w->CancelButton, Qt::LeftButton);
            QVERIFY(!w->isVisible());
        } else if (how == "close") {
            // close returns true when the close event is accepted, so closing mid-download must
            // not be refused.
            QVERIFY(w->close());
            QVERIFY(!w->isVisible());
        } else {
            // The program's end cancels through the client, not the window, so the window must
            // clean up when its reply is cancelled from outside.
            http_.CancelDownloads();
        }
        // Whichever way it was stopped, the partial installer is gone.
        QCOMPARE(FolderFiles(), QStringList());
        // Gives a late error box from the aborted reply time to appear before the check that none
        // was shown.
        QTest::qWait(100);
        QVERIFY(dialogs_.ShownBoxes().isEmpty());
        QCOMPARE(endRequests_, 0);
    }

    // The body downloads and is saved but is no program this system can start; the window stays
    // open, names the file, and keeps it.
    void anInstallerThatDoesNotStart() {
        test::HttpTestServer server;
        server.Route(kVersionPath, "1.3");
        server.Route(QStringLiteral("/setup1.3.exe"), "MZ this is no program for this system");
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        const auto w = Open();
        QTest::mouseClick(w->UpdateButton, Qt::LeftButton);

        const QString installer = folder_->filePath(QStringLiteral("setup1.3.exe"));
        QTRY_COMPARE(dialogs_.ShownBoxes().size(), 1);
        const auto& box = dialogs_.ShownBoxes().first();
        QVERIFY2(box.text.startsWith(QStringLiteral("Unable to start new version")) &&
                     box.text.contains(installer),
                 qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY(w->isVisible());
        QCOMPARE(w->UpdateButton->text(), QStringLiteral("Update"));
        QCOMPARE(endRequests_, 0);
        // The user can still run it by hand.
        QVERIFY(QFile::exists(installer));
    }

    // DownloadInstaller is called directly with versions holding path parts, a line end or
    // nothing; each must return nullptr before making any request or file.
    void anUnsafeVersionIsNeverDownloaded() {
        test::HttpTestServer server;
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        QObject owner;
        // Each version goes through fromLatin1, so the path separators and the newline reach
        // DownloadInstaller unchanged.
        for (const char* version : {"1.3/../../x", "../1.3", "1.3\n", ""})
            QVERIFY(DownloadInstaller(state_, http_, QString::fromLatin1(version), &owner) ==
                    nullptr);
        QVERIFY(server.Requests().isEmpty());
        QCOMPARE(FolderFiles(), QStringList());
    }

    // The file handler stands in for the desktop's opener, so nothing is launched; it is removed
    // again so later tests see the real opener.
    void userGuide() {
        DocumentCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        OpenUserGuide(state_);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(
                                     folder_->filePath(QStringLiteral("UserGuide.pdf")))});
    }
};

ARVO_TEST_MAIN(TestUpdate)
#include "tst_update.moc"
