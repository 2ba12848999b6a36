// Help → User Guide: the guide opens in the desktop's viewer, and where it cannot the user is
// told so and where the guide is, instead of nothing happening.
#include "owner/OwnerWindows.h"

#include "ScriptedDialogs.h"
#include "TestMain.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using namespace arvo::owner;

// Receives the documents that the desktop is asked to open.
class DocumentCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL passed to open, in call order; a test compares the whole list, so an extra open
    // would show.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Tests replace PATH to hide xdg-open; init saves it and cleanup restores it even when a test
// fails.
class TestUserGuide : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    ProgramState state_;
    test::ScriptedDialogs dialogs_;
    // PATH as it was before the test, restored by cleanup.
    QByteArray path_;

    QString GuidePath() const { return folder_->filePath(QStringLiteral("UserGuide.pdf")); }

    // Writes just a PDF header: enough for the file to exist and not be empty; QFile closes it
    // when it goes out of scope.
    void PutGuide() {
        QFile guide(GuidePath());
        QVERIFY(guide.open(QIODevice::WriteOnly));
        guide.write("%PDF-1.4\n");
    }

    // A desktop without the xdg-open of xdg-utils: Qt looks for its other openers.
    void WithoutXdgOpen(QTemporaryDir& emptyPath) {
        // PATH becomes one empty temporary folder, so no program can be found by name.
        qputenv("PATH", QFile::encodeName(emptyPath.path()));
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty());
    }

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        state_ = ProgramState();
        state_.ProgramFolder = folder_->path();
        dialogs_ = test::ScriptedDialogs();
        path_ = qgetenv("PATH");
    }
    void cleanup() { qputenv("PATH", path_); }

    // With no opener on PATH, the user gets a box that names the guide's path instead of nothing
    // happening.
    void withoutAViewerTheUserIsToldWhereTheGuideIs() {
        PutGuide();
        QTemporaryDir emptyPath;
        WithoutXdgOpen(emptyPath);
        QObject context;
        // The box can come after the call returns, so context stays alive through the QTRY wait
        // below.
        OpenUserGuide(state_, dialogs_, &context);
        QTRY_COMPARE(dialogs_.ShownBoxes().size(), 1);
        const auto& box = dialogs_.ShownBoxes().constFirst();
        QVERIFY2(box.text.startsWith(QStringLiteral("No program to show PDF documents")),
                 qPrintable(box.text));
        QVERIFY(box.text.contains(GuidePath()));
    }

    void xdgOpenThatFindsNoViewerIsNoSuccess() {
        // The usual desktop: xdg-open is there and is started, but nothing takes a PDF.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-open (xdg-utils) is not installed");
        // An empty XDG_DATA_DIRS folder leaves no file associations, BROWSER names a program that
        // does not exist, and no desktop is set, so xdg-open finds nothing and fails.
        PutGuide();
        QTemporaryDir nothing;
        // Saved so the three variables can be put back at the end of the test.
        const QByteArray saved[] = {qgetenv("XDG_DATA_DIRS"), qgetenv("BROWSER"),
                                    qgetenv("XDG_CURRENT_DESKTOP")};
        qputenv("XDG_DATA_DIRS", QFile::encodeName(nothing.path()));
        qputenv("BROWSER", "arvo-test-no-browser");
        qunsetenv("XDG_CURRENT_DESKTOP");
        QObject context;
        OpenUserGuide(state_, dialogs_, &context);
        // xdg-open is a separate process that can take a while to give up, hence the 10 s wait.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_.ShownBoxes().size(), 1, 10000);
        QVERIFY(dialogs_.ShownBoxes().constFirst().text.contains(GuidePath()));
        qputenv("XDG_DATA_DIRS", saved[0]);
        qputenv("BROWSER", saved[1]);
        qputenv("XDG_CURRENT_DESKTOP", saved[2]);
    }

    // No guide is put in the folder; the box comes before the call returns, so a plain QCOMPARE is
    // enough.
    void aMissingGuideIsNamed() {
        QObject context;
        OpenUserGuide(state_, dialogs_, &context);
        QCOMPARE(dialogs_.ShownBoxes().size(), 1);
        QCOMPARE(
            dialogs_.ShownBoxes().constFirst().text,
            QStringLiteral("The user guide is missing: there is no file %1.").arg(GuidePath()));
    }
    // The desktop opens the guide, from beside the program or where the package installed it.
    // Relative to a top folder: the program in bin/, the installed guide in share/arvo-scanner/.
    void foundBesideTheProgramOrInstalled_data() {
        // Paths are relative to the temporary top folder; the last row puts both and expects the
        // one beside the program.
        QTest::addColumn<QStringList>("guides");
        QTest::addColumn<QString>("opened");
        const QString beside = QStringLiteral("bin/UserGuide.pdf");
        const QString installed = QStringLiteral("share/arvo-scanner/UserGuide.pdf");
        QTest::newRow("beside the program") << QStringList{beside} << beside;
        QTest::newRow("installed") << QStringList{installed} << installed;
        QTest::newRow("both: the one beside") << QStringList{beside, installed} << beside;
    }

    void foundBesideTheProgramOrInstalled() {
        QFETCH(QStringList, guides);
        QFETCH(QString, opened);
        const QDir top(folder_->path());
        // bin is always made because ProgramFolder points at it, even when only the installed
        // guide exists.
        QVERIFY(top.mkpath(QStringLiteral("bin")));
        for (const QString& guide : guides) {
            // Creates each guide's parent folder; an empty file is enough, since only its
            // existence is looked at.
            QVERIFY(top.mkpath(QFileInfo(top.filePath(guide)).path()));
            QFile file(top.filePath(guide));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        state_.ProgramFolder = top.filePath(QStringLiteral("bin"));
        QTemporaryDir emptyPath;
        WithoutXdgOpen(emptyPath);
        DocumentCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QObject context;
        OpenUserGuide(state_, dialogs_, &context);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(top.filePath(opened))});
        // A guide that opens shows no box.
        QCOMPARE(dialogs_.ShownBoxes().size(), 0);
    }
};

ARVO_TEST_MAIN(TestUserGuide)
#include "tst_user_guide.moc"
