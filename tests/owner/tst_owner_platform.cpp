// The platform pieces behind the owner windows: web requests against a server on 127.0.0.1,
// the locale's telephone country code, the service's address, and the user guide the build
// puts beside the program.
#include "owner/Service.h"
#include "platform/LocaleInfo.h"
#include "platform/qt/QtHttpClient.h"

#include "HttpTestServer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using namespace std::chrono_literals;
using Reply = arvo::test::HttpTestServer::Reply;

namespace {

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    // The name is remembered before anything changes, so the destructor restores the value from
    // before the scope even after several Sets.
    void Set(const char* name, const QByteArray& value) {
        Remember(name);
        qputenv(name, value);
    }
    void Unset(const char* name) {
        Remember(name);
        qunsetenv(name);
    }
    // A variable that was unset when first seen is unset again; the others get their old value
    // back, an empty one included.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

private:
    // Only the first call for a name records it. Later Sets or Unsets therefore cannot overwrite
    // the value to be restored.
    void Remember(const char* name) {
        for (const auto& entry : saved_) {
            if (entry.first == name)
                return;
        }
        // The optional tells "unset" apart from "set to empty". serviceAddress relies on that when
        // it sets ARVO_SERVICE_URL to "".
        saved_.push_back({name, qEnvironmentVariableIsSet(name)
                                    ? std::optional<QByteArray>(qgetenv(name))
                                    : std::nullopt});
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// The result defaults to Failed, so a download that never reports keeps that value. progress keeps
// every (received, total) pair in the order it arrived.
struct Finished {
    Download::Result result = Download::Result::Failed;
    QList<std::pair<qint64, qint64>> progress;
};

// Downloads url into target and waits for the end.
Finished Await(QtHttpClient& http, const QUrl& url, const QString& target) {
    // owner is both the parent passed to StartDownload and the context of both connections. When
    // owner is destroyed on return, Qt drops the connections, so the lambdas never touch the
    // locals they hold by reference.
    QObject owner;
    Download* download = http.StartDownload(url, target, &owner);
    Finished finished;
    bool ended = false;
    QObject::connect(download, &Download::finished, &owner, [&](Download::Result result) {
        finished.result = result;
        ended = true;
    });
    QObject::connect(download, &Download::progress, &owner, [&](qint64 received, qint64 total) {
        finished.progress.append({received, total});
    });
    // qWaitFor spins the event loop while waiting. A download that never ends aborts the whole run
    // rather than hanging it.
    if (!QTest::qWaitFor([&ended] { return ended; }, 30'000))
        qFatal("a download did not end within 30 s");
    return finished;
}

} // namespace

class TestOwnerPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir locales_;
    // True only when localedef exists and all three locales compiled. localeTelephoneCode skips
    // otherwise.
    bool haveLocales_ = false;

private slots:
    // Runs once. It compiles en_GB, en_US and de_DE into locales_, which localeTelephoneCode then
    // reaches through LOCPATH.
    void initTestCase() {
        // Locales of our own, compiled into a folder of this test, so that the test does not
        // depend on what the machine has installed.
        const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
        // A missing localedef or missing locale sources leave haveLocales_ false, and nothing is
        // compiled.
        if (localedef.isEmpty() || !QFile::exists(QStringLiteral("/usr/share/i18n/locales/en_GB")))
            return;
        haveLocales_ = true;
        for (const char* name : {"en_GB", "en_US", "de_DE"}) {
            QProcess compile;
            compile.start(localedef, {QStringLiteral("-i"), QString::fromLatin1(name),
                                      QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                      locales_.filePath(QString::fromLatin1(name) + ".UTF-8")});
            // One failed compile, a wait past 60 s or a non-zero exit leaves the flag false for
            // the rest of the run.
            haveLocales_ = haveLocales_ && compile.waitForFinished(60'000) &&
                           compile.exitStatus() == QProcess::NormalExit && compile.exitCode() == 0;
        }
    }

    void init() { test::FailOnUnexpectedWarnings(); }

    // Get yields a body only for a 200 answer within its size limit. An empty body still counts as
    // an answer, while a 404, a 500, a hang-up or a 100 000-byte body give no value.
    void getReadsTheBody_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("body");
        QTest::newRow("text") << Reply{200, "1.3", {}} << true << "1.3";
        QTest::newRow("empty") << Reply{200, "", {}} << true << "";
        QTest::newRow("not found") << Reply{404, "1", {}} << false << "";
        QTest::newRow("server error") << Reply{500, "1", {}} << false << "";
        QTest::newRow("hang-up") << Reply{200, "", Reply::Mode::Hangup} << false << "";
        QTest::newRow("oversized") << Reply{200, QByteArray(100'000, '1'), {}} << false << "";
    }

    void getReadsTheBody() {
        QFETCH(Reply, reply);
        QFETCH(bool, answered);
        QFETCH(QString, body);
        test::HttpTestServer server;
        server.Route(QStringLiteral("/beta/x.php"), reply);
        QtHttpClient http;
        const auto result = http.Get(QUrl(server.ServiceBaseUrl() + "x.php"));
        QCOMPARE(result.has_value(), answered);
        if (answered)
            QCOMPARE(*result, body);
        // (A connection closed without an answer is tried once more.)
        QVERIFY(server.Hits(QStringLiteral("/beta/x.php")) >= 1);
        // Every request the server saw, retries included, was for this one path.
        QCOMPARE(server.Hits(QStringLiteral("/beta/x.php")), server.Requests().size());
    }

    // The 300 ms limit must end a request to a stalled server. The 250 ms lower bound shows the
    // stall was actually waited out, with room for timer granularity.
    void getGivesUpInTime() {
        // A server that never answers, and one that is not there.
        test::HttpTestServer server;
        server.Route(QStringLiteral("/stall"), Reply{200, "", Reply::Mode::Stall});
        QtHttpClient http(300ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!http.Get(QUrl(server.BaseUrl().toString() + "stall")));
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(!http.Get(QUrl(test::HttpTestServer::UnreachableServiceBaseUrl() + "x.php")));
        // An empty URL also gives no value.
        QVERIFY(!http.Get(QUrl()));
        // The limit is counted for the whole request: a body that trickles in still ends.
        server.Route(QStringLiteral("/trickle"), Reply{200, "1", Reply::Mode::Trickle});
        QVERIFY(!http.Get(QUrl(server.BaseUrl().toString() + "trickle")));
        // The 5000 ms bound covers all four calls together, the trickling body included, so none
        // of them waited far beyond its 300 ms limit.
        QVERIFY(clock.elapsed() < 5000);
    }

    // Replacing a file is all or nothing. A failed download leaves any earlier file untouched and
    // no partial or temporary file behind.
    void downloadWholeOrNothing() {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("setup.exe"));
        test::HttpTestServer server;
        const QByteArray payload(300'000, 'z');
        server.Route(QStringLiteral("/ok"), payload);
        server.Route(QStringLiteral("/trickle"), Reply{200, "partial", Reply::Mode::Trickle});
        QtHttpClient http(300ms);
        const auto read = [&target] {
            QFile file(target);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
        };
        const auto url = [&server](const char* path) {
            return QUrl(server.BaseUrl().toString() + QLatin1String(path));
        };

        // A path with no route fails and creates no file.
        QCOMPARE(Await(http, url("missing"), target).result, Download::Result::Failed);
        QCOMPARE(read(), QByteArray("<none>"));
        const Finished ok = Await(http, url("ok"), target);
        QCOMPARE(ok.result, Download::Result::Done);
        QCOMPARE(read(), payload);
        // Progress counts up to the whole body, whose size is known from the start.
        QVERIFY(!ok.progress.isEmpty());
        // The last pair is (300000, 300000), so received and total meet at the full payload.
        QCOMPARE(ok.progress.last(), (std::pair<qint64, qint64>{payload.size(), payload.size()}));
        // A body that stops half-way: the earlier file stays as it was, and nothing else is
        // left in the folder.
        QCOMPARE(Await(http, url("trickle"), target).result, Download::Result::Failed);
        QCOMPARE(read(), payload);
        // Hidden files are counted too, so a leftover temporary file would make the count exceed
        // one.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        const QString other = folder.filePath(QStringLiteral("other.exe"));
        // An unreachable server, an empty URL and a target inside a folder that does not exist all
        // fail. The last of these uses the ok route, so only the target is at fault.
        QCOMPARE(Await(http, QUrl(test::HttpTestServer::UnreachableServiceBaseUrl()), other).result,
                 Download::Result::Failed);
        QCOMPARE(Await(http, QUrl(), other).result, Download::Result::Failed);
        QCOMPARE(Await(http, url("ok"), folder.filePath(QStringLiteral("no/such/folder"))).result,
                 Download::Result::Failed);
        // None of the failed attempts left other.exe behind.
        QVERIFY(!QFile::exists(other));
    }

    // All rows run against a 1000-byte limit. A 1000-byte body completes and a declared 1001 bytes
    // fails. Without a declared size, 1000 bytes completes and 2000 bytes fails once the limit is
    // passed.
    void downloadLimits_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("done");
        const QByteArray cap(1000, 'c');
        QTest::newRow("exactly the size limit") << Reply{200, cap, {}} << true;
        QTest::newRow("declared past the size limit") << Reply{200, cap + "c", {}} << false;
        QTest::newRow("undeclared, up to the size limit")
            << Reply{200, cap, Reply::Mode::Unsized} << true;
        QTest::newRow("undeclared, past the size limit")
            << Reply{200, cap + cap, Reply::Mode::Unsized} << false;
        // A byte every 50 ms keeps the idle limit from ever ending it; the whole-download limit
        // does.
        QTest::newRow("past the whole-download limit")
            << Reply{200, QByteArray(200, 'd'), Reply::Mode::Drip} << false;
    }

    void downloadLimits() {
        QFETCH(Reply, reply);
        QFETCH(bool, done);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("setup.exe"));
        test::HttpTestServer server;
        server.Route(QStringLiteral("/setup.exe"), reply);
        // Limits used: idle 5 s, whole download 1 s, size 1000 bytes. In the drip row, 200 bytes
        // at one per 50 ms would take about 10 s; every gap stays far under the idle limit, so
        // only the 1 s whole-download limit can end it.
        QtHttpClient http(300ms, {/*idle*/ 5s, /*whole*/ 1s, /*maxBytes*/ 1000});
        QElapsedTimer clock;
        clock.start();
        const Finished finished =
            Await(http, QUrl(server.BaseUrl().toString() + "setup.exe"), target);
        QCOMPARE(finished.result, done ? Download::Result::Done : Download::Result::Failed);
        // 4500 ms lies below the 5 s idle limit, so every row must end by size, by the
        // whole-download limit or by completing.
        QVERIFY2(clock.elapsed() < 4500, "ended by the idle limit, not by the others");
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        // A failed download leaves the folder empty. A finished one leaves only the target.
        QCOMPARE(left, done ? QStringList{"setup.exe"} : QStringList());
    }

    // Redirects are followed only to the same host and port. "localhost" counts as another host
    // even though it reaches the same server as 127.0.0.1.
    void redirects_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("followed");
        QTest::newRow("the same server") << "same" << true;
        QTest::newRow("another port") << "port" << false;
        QTest::newRow("another host name") << "host" << false;
    }

    void redirects() {
        QFETCH(QString, where);
        QFETCH(bool, followed);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("setup.exe"));
        test::HttpTestServer service;
        test::HttpTestServer elsewhere;
        service.Route(QStringLiteral("/files/setup.exe"), "from the service");
        elsewhere.Route(QStringLiteral("/files/setup.exe"), "from elsewhere");
        QByteArray location = "/files/setup.exe";
        // The "port" row points at the second server by its absolute URL. The "host" row keeps the
        // service's own port but names it localhost.
        if (where == "port")
            location = elsewhere.BaseUrl().toEncoded() + "files/setup.exe";
        else if (where == "host")
            location =
                "http://localhost:" + QByteArray::number(service.Port()) + "/files/setup.exe";
        // A relative Location, as in the "same" row, resolves against the service itself.
        service.Redirect(QStringLiteral("/setup.exe"), location);
        QtHttpClient http(2s);
        const Finished finished =
            Await(http, QUrl(service.BaseUrl().toString() + "setup.exe"), target);
        QCOMPARE(finished.result, followed ? Download::Result::Done : Download::Result::Failed);
        // When a redirect is refused, the second request never happens, so the service sees only
        // "/setup.exe".
        QCOMPARE(service.Requests(), followed ? (QStringList{"/setup.exe", "/files/setup.exe"})
                                              : QStringList{"/setup.exe"});
        // The second server is never contacted in any row.
        QCOMPARE(elsewhere.Requests(), QStringList());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 followed ? QStringList{"setup.exe"} : QStringList());
        if (followed) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("from the service"));
        }
    }

    // The trickling reply sends "part" slowly. Waiting until all 4 bytes have arrived makes sure
    // the download is under way, with data received, when it is cancelled.
    void cancelledDownloadLeavesNothing() {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("setup.exe"));
        test::HttpTestServer server;
        server.Route(QStringLiteral("/setup.exe"), Reply{200, "part", Reply::Mode::Trickle});
        QtHttpClient http(5s);
        QObject owner;
        Download* download =
            http.StartDownload(QUrl(server.BaseUrl().toString() + "setup.exe"), target, &owner);
        bool finished = false;
        qint64 received = 0;
        connect(download, &Download::finished, this, [&finished] { finished = true; });
        connect(download, &Download::progress, this,
                [&received](qint64 got, qint64) { received = got; });
        QTRY_COMPARE(received, qint64(4));
        // The program ending cancels every download it has under way.
        http.CancelDownloads();
        // Right after CancelDownloads the partial file is already gone, and finished is never
        // emitted, even 100 ms later.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTest::qWait(100);
        QVERIFY(!finished);
    }

    // Rows fix the precedence LC_ALL, then LC_TELEPHONE, then LANG. Nothing set, the C locale, or
    // a locale that was never compiled give an empty code. For example, en_GB in LC_TELEPHONE
    // beats de_DE in LANG and gives "44".
    void localeTelephoneCode_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcTelephone");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("code");
        QTest::newRow("LC_TELEPHONE en_GB")
            << QByteArray() << QByteArray("en_GB.UTF-8") << QByteArray("de_DE.UTF-8") << "44";
        QTest::newRow("LC_TELEPHONE en_US")
            << QByteArray() << QByteArray("en_US.UTF-8") << QByteArray() << "1";
        QTest::newRow("LANG only")
            << QByteArray() << QByteArray() << QByteArray("de_DE.UTF-8") << "49";
        QTest::newRow("LC_ALL first")
            << QByteArray("en_GB.UTF-8") << QByteArray("en_US.UTF-8") << QByteArray() << "44";
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "";
        QTest::newRow("C locale") << QByteArray("C") << QByteArray() << QByteArray() << "";
        QTest::newRow("not installed")
            << QByteArray() << QByteArray("xx_XX.UTF-8") << QByteArray() << "";
    }

    void localeTelephoneCode() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcTelephone);
        QFETCH(QByteArray, lang);
        QFETCH(QString, code);
        if (!haveLocales_)
            QSKIP("localedef or the locale sources (Debian package locales) are missing");
        ScopedEnvironment environment;
        // LOCPATH makes the C library look up locales in the folder initTestCase compiled them
        // into.
        environment.Set("LOCPATH", QFile::encodeName(locales_.path()));
        // An empty value means unset rather than set to empty, so each row controls all three
        // variables itself.
        const auto set = [&environment](const char* name, const QByteArray& value) {
            if (value.isEmpty())
                environment.Unset(name);
            else
                environment.Set(name, value);
        };
        set("LC_ALL", lcAll);
        set("LC_TELEPHONE", lcTelephone);
        set("LANG", lang);
        QCOMPARE(LocaleTelephoneCode(), code);
    }

    // A set, non-empty ARVO_SERVICE_URL is used as it stands. Unset or empty falls back to https
    // on ServiceHost under /beta/.
    void serviceAddress() {
        // The test harness points the service at 127.0.0.1; the environment replaces the
        // address whole.
        QCOMPARE(owner::StartUpServiceBaseUrl(), qEnvironmentVariable("ARVO_SERVICE_URL"));
        {
            ScopedEnvironment environment;
            environment.Unset("ARVO_SERVICE_URL");
            QCOMPARE(owner::StartUpServiceBaseUrl(), "https://" + owner::ServiceHost() + "/beta/");
            environment.Set("ARVO_SERVICE_URL", "");
            QCOMPARE(owner::StartUpServiceBaseUrl(), "https://" + owner::ServiceHost() + "/beta/");
        }
        QVERIFY(!owner::ServiceHost().isEmpty());
        // Plain http only for a service on this machine: anything else is refused aloud, and
        // the program speaks https to its own service.
        const QString standard = "https://" + owner::ServiceHost() + "/beta/";
        // Accepted are http to a 127.x.x.x address, localhost or [::1], and https to any host.
        // Refused are plain http to any other host, host names that merely begin with loopback
        // digits, an octet of 256, other schemes and an address with no scheme.
        const QList<std::pair<const char*, bool>> addresses{
            {"http://127.0.0.1:8000/beta/", true},
            {"http://127.3.2.1/beta/", true},
            {"http://localhost:8000/beta/", true},
            {"http://[::1]:8000/beta/", true},
            {"https://mirror.example/beta/", true},
            {"http://mirror.example/beta/", false},
            {"http://10.0.0.1/beta/", false},
            {"http://127.0.0.1.mirror.example/beta/", false},
            {"http://127.0.0.256/beta/", false},
            {"ftp://127.0.0.1/beta/", false},
            {"file:///tmp/beta/", false},
            {"127.0.0.1:8000/beta/", false},
        };
        for (const auto& [address, accepted] : addresses) {
            ScopedEnvironment environment;
            environment.Set("ARVO_SERVICE_URL", address);
            if (!accepted) {
                // Each refused address must log a warning that names it and the standard address.
                // ignoreMessage declares that warning, so the unexpected-warning check lets it
                // pass.
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("^ARVO_SERVICE_URL \"") +
                                                        QRegularExpression::escape(address) +
                                                        QStringLiteral("\" is not used.*") +
                                                        QRegularExpression::escape(standard)));
            }
            QCOMPARE(owner::StartUpServiceBaseUrl(),
                     accepted ? QString::fromLatin1(address) : standard);
        }
        QVERIFY(!owner::ServiceHost().contains(u'/'));

        // Installers lie at the root of the service's host, port included.
        QCOMPARE(owner::InstallerUrl(QStringLiteral("https://service.example/beta/"), "1.3"),
                 QUrl(QStringLiteral("https://service.example/setup1.3.exe")));
        QCOMPARE(owner::InstallerUrl(QStringLiteral("http://127.0.0.1:8080/beta/"), "10.0.1"),
                 QUrl(QStringLiteral("http://127.0.0.1:8080/setup10.0.1.exe")));
        // Versions with path parts, a newline, a blank, nothing at all, a comma or a query all
        // give an empty URL.
        for (const char* unsafe : {"1.3/../../x", "1.3\n", "1.3 ", "", "1,3", "1.3?x=1"})
            QVERIFY2(owner::InstallerUrl(QStringLiteral("https://s.example/beta/"),
                                         QString::fromLatin1(unsafe))
                         .isEmpty(),
                     unsafe);
    }

    // The guide must sit in ARVO_PROGRAM_DIR. The test checks the PDF header, a size over 10 000
    // bytes and a page-tree "/Count" entry, so a stub or truncated file fails.
    void userGuideBesideTheProgram() {
        QFile guide(QStringLiteral(ARVO_PROGRAM_DIR "/UserGuide.pdf"));
        QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName()));
        const QByteArray pdf = guide.readAll();
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.size() > 10'000);
        QVERIFY(pdf.contains("/Count "));
    }
};

ARVO_TEST_GUILESS_MAIN(TestOwnerPlatform)
#include "tst_owner_platform.moc"
