// The owner file: its layout byte for byte, reading short and overwritten files, the start-up
// defaults, writing whole or not at all, and where it lives when the program's folder may not
// be written.
#include "owner/OwnerFile.h"

#include "TestMain.h"
#include "Unprivileged.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace arvo;
using namespace arvo::owner;

namespace {

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

OwnerRecordData FullRecord() {
    OwnerRecordData r;
    r.Name = QStringLiteral("Ann Smith");
    r.AddressLine1 = QStringLiteral("1 High Street");
    r.Email = QStringLiteral("ann@example.org");
    r.City = QStringLiteral("York");
    r.County = QStringLiteral("North Yorkshire");
    r.Country = 3;
    r.PostCode = QStringLiteral("YO1 7HH");
    r.Phone = QStringLiteral("01904 000000");
    return r;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOwnerFile : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    ProgramState state_;

    QString FilePath() const { return folder_.filePath(QStringLiteral("TKLREG.tkf")); }
    // The owner file in the user's data folder.
    static QString UserFile() {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Arvo Scanner/TKLREG.tkf");
    }

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        QVERIFY(folder_.isValid());
        QFile::setPermissions(folder_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::remove(FilePath());
        QFile::remove(UserFile());
        state_ = ProgramState();
        state_.ProgramFolder = folder_.path();
    }

    void layoutByteForByte() {
        OwnerRecordData ann;
        ann.Name = QStringLiteral("Ann");
        ann.Country = 1;
        state_.OwnerRecord = ann;
        QVERIFY(WriteOwnerFile(state_));
        QCOMPARE(ReadBytes(FilePath()),
                 Hex("03 00 41 6E 6E 00 00 00 00 00 00 00 00 01 00 00 00 00 00"));

        // The smallest record: seven empty texts and the country.
        QCOMPARE(EncodeOwnerRecord({}), QByteArray(16, '\0'));

        // Field order, with the e-mail third and the country between county and post code;
        // texts in the Western Windows code page, one byte a character.
        OwnerRecordData r;
        r.Name = QStringLiteral("M\u00fcller");
        r.AddressLine1 = QStringLiteral("a");
        r.Email = QStringLiteral("e@x");
        r.City = QStringLiteral("c");
        r.County = QStringLiteral("\u20ac");
        r.Country = -2;
        r.PostCode = QStringLiteral("p");
        r.Phone = QStringLiteral("\u0141");
        QCOMPARE(EncodeOwnerRecord(r), Hex("06 00 4D FC 6C 6C 65 72"
                                           "01 00 61"
                                           "03 00 65 40 78"
                                           "01 00 63"
                                           "01 00 80"
                                           "FE FF"
                                           "01 00 70"
                                           "01 00 3F"));
        r.Phone = QStringLiteral("?"); // a character the code page lacks is kept as "?"
        QCOMPARE(DecodeOwnerRecord(EncodeOwnerRecord(r)), r);
        QCOMPARE(DecodeOwnerRecord(EncodeOwnerRecord(FullRecord())), FullRecord());
    }

    void readerTakesTheRecordFromTheStart() {
        // A longer record, then a shorter one written over it in place, as earlier versions of
        // the program left the file: the rest of the longer one follows the shorter record.
        OwnerRecordData shorter;
        shorter.Name = QStringLiteral("Bo");
        shorter.Country = 2;
        const QByteArray longBytes = EncodeOwnerRecord(FullRecord());
        QByteArray overwritten = longBytes;
        overwritten.replace(0, EncodeOwnerRecord(shorter).size(), EncodeOwnerRecord(shorter));
        WriteBytes(FilePath(), overwritten);
        QCOMPARE(ReadOwnerFile(state_), shorter);

        // Writing now replaces the whole file.
        WriteBytes(FilePath(), longBytes);
        state_.OwnerRecord = shorter;
        QVERIFY(WriteOwnerFile(state_));
        QCOMPARE(ReadBytes(FilePath()), EncodeOwnerRecord(shorter));
        QCOMPARE(ReadOwnerFile(state_), shorter);
    }

    void shortFiles_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("country");
        QTest::addColumn<QString>("postCode");
        const int full = int(EncodeOwnerRecord(FullRecord()).size());
        QTest::newRow("empty") << 0 << ""
                               << "" << 0 << "";
        QTest::newRow("one byte") << 1 << ""
                                  << "" << 0 << "";
        QTest::newRow("inside the name") << 5 << ""
                                         << "" << 0 << "";
        QTest::newRow("name and address") << 2 + 9 + 2 + 13 << "Ann Smith"
                                          << "1 High Street" << 0 << "";
        QTest::newRow("up to the country") << full - 2 - 12 - 2 - 7 << "Ann Smith"
                                           << "1 High Street" << 3 << "";
        QTest::newRow("inside the phone") << full - 1 << "Ann Smith"
                                          << "1 High Street" << 3 << "YO1 7HH";
    }

    void shortFiles() {
        QFETCH(int, length);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(int, country);
        QFETCH(QString, postCode);
        WriteBytes(FilePath(), EncodeOwnerRecord(FullRecord()).left(length));

        const OwnerRecordData read = ReadOwnerFile(state_);
        QCOMPARE(read.Name, name);
        QCOMPARE(read.AddressLine1, address);
        QCOMPARE(read.Country, qint16(country));
        QCOMPARE(read.PostCode, postCode);
        QVERIFY(read.Phone.isEmpty());

        // At start-up the fields that were not read take the defaults.
        LoadOwnerRecord(state_);
        QCOMPARE(state_.OwnerRecord.Name, name.isEmpty() ? QStringLiteral("Not Registered") : name);
        QCOMPARE(state_.OwnerRecord.PostCode,
                 postCode.isEmpty() ? QStringLiteral("AA0 0AA") : postCode);
        QCOMPARE(state_.OwnerRecord.Country, qint16(country == 0 ? 1 : country));
    }

    void startUpWithoutFile() {
        LoadOwnerRecord(state_);
        QCOMPARE(state_.OwnerRecord.Name, QStringLiteral("Not Registered"));
        QCOMPARE(state_.OwnerRecord.PostCode, QStringLiteral("AA0 0AA"));
        QCOMPARE(state_.OwnerRecord.Country, qint16(1));
        QVERIFY(state_.OwnerRecord.Email.isEmpty());
        QVERIFY(!QFile::exists(FilePath()));

        // A stored record keeps its values; the defaults only fill what is empty.
        state_.OwnerRecord = FullRecord();
        QVERIFY(WriteOwnerFile(state_));
        state_.OwnerRecord = {};
        LoadOwnerRecord(state_);
        QCOMPARE(state_.OwnerRecord, FullRecord());
    }

    void failedWriteKeepsTheFile_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("a disk that fills up") << "full";
        QTest::newRow("a disk that fills up, in a folder the user may not write") << "closed";
        QTest::newRow("no folder to write to") << "nowhere";
    }

    void failedWriteKeepsTheFile() {
        QFETCH(QString, why);
        state_.OwnerRecord = FullRecord();
        QVERIFY(WriteOwnerFile(state_));
        const QByteArray before = ReadBytes(FilePath());

        if (why == "closed") {
            ARVO_RUN_UNPRIVILEGED();
            QVERIFY(QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        state_.OwnerRecord.Name = QStringLiteral("Someone Else");
        QString error;
        bool written = true;
        if (why == "full" || why == "closed") {
            // A file may grow to 20 bytes only: the record does not fit.
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 20;
            ::setrlimit(RLIMIT_FSIZE, &small);
            written = WriteOwnerFile(state_, &error);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // Neither the program's folder nor the user's data folder can exist: both lie
            // under a file.
            QTemporaryDir other;
            WriteBytes(other.filePath(QStringLiteral("file")), "x");
            state_.ProgramFolder = other.filePath(QStringLiteral("file/program"));
            const QByteArray data = qgetenv("XDG_DATA_HOME");
            qputenv("XDG_DATA_HOME",
                    QFile::encodeName(other.filePath(QStringLiteral("file/data"))));
            written = WriteOwnerFile(state_, &error);
            qputenv("XDG_DATA_HOME", data);
        }
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        if (why == "closed") {
            // Written over in place, the file is cut short, but it is still there.
            QVERIFY(QFile::exists(FilePath()));
            QVERIFY(QFile::setPermissions(folder_.path(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(ReadBytes(FilePath()), EncodeOwnerRecord(state_.OwnerRecord).left(20));
            return;
        }
        QCOMPARE(ReadBytes(FilePath()), before);
        // No temporary file is left behind.
        QCOMPARE(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void programFolderClosed_data() {
        QTest::addColumn<QString>("beside"); // the owner file beside the program
        QTest::addColumn<bool>("writtenBeside");
        // Installed with the system's software: never written there, even by the superuser.
        QTest::newRow("installed in /usr/bin") << "usr" << false;
        QTest::newRow("no owner file") << "none" << false;
        QTest::newRow("an owner file the user may only read") << "read-only" << false;
        // An administrator's setup: the file is shared, and written over in place.
        QTest::newRow("an owner file the user may write") << "writable" << true;
    }

    void programFolderClosed() {
        QFETCH(QString, beside);
        QFETCH(bool, writtenBeside);
        OwnerRecordData earlier;
        earlier.Name = QStringLiteral("Earlier Owner");
        earlier.Country = 5;
        earlier.PostCode = QStringLiteral("E1 1AA");
        if (beside == "usr") {
            state_.ProgramFolder = QStringLiteral("/usr/bin");
            QVERIFY(!QFile::exists(QStringLiteral("/usr/bin/TKLREG.tkf")));
        } else {
            ARVO_RUN_UNPRIVILEGED();
            if (beside != "none") {
                WriteBytes(FilePath(), EncodeOwnerRecord(FullRecord()) + "tail of a longer one");
                if (beside == "read-only")
                    QVERIFY(QFile::setPermissions(FilePath(), QFile::ReadOwner));
            }
            QVERIFY(QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        const QByteArray besideBefore = ReadBytes(FilePath());

        // An existing setup keeps its owner.
        QCOMPARE(ReadOwnerFile(state_),
                 beside == "usr" || beside == "none" ? OwnerRecordData() : FullRecord());
        state_.OwnerRecord = earlier;
        QString error;
        QVERIFY2(WriteOwnerFile(state_, &error), qPrintable(error));
        const QString expected = writtenBeside ? FilePath() : UserFile();
        QCOMPARE(OwnerFilePath(state_), expected);
        QCOMPARE(ReadBytes(expected), EncodeOwnerRecord(earlier));
        QCOMPARE(ReadOwnerFile(state_), earlier);
        if (writtenBeside) {
            QVERIFY(!QFile::exists(UserFile()));
        } else {
            QCOMPARE(ReadBytes(FilePath()), besideBefore);
            // From now on the user's own file is the one.
            state_.OwnerRecord = FullRecord();
            QVERIFY(WriteOwnerFile(state_));
            QCOMPARE(ReadOwnerFile(state_), FullRecord());
            QCOMPARE(ReadBytes(FilePath()), besideBefore);
        }
        QCOMPARE(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden).size(),
                 beside == "usr" || beside == "none" ? 0 : 1);
        QFile::setPermissions(folder_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

ARVO_TEST_GUILESS_MAIN(TestOwnerFile)
#include "tst_ownerfile.moc"
