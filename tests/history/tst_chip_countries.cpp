// Country names of chip numbers, from the iso-codes data on the machine.
#include "history/ChipCountries.h"

#include "TestMain.h"
#include <QTemporaryDir>
#include <QtTest>

using arvo::history::ChipCountries;

class TestChipCountries : public QObject {
    Q_OBJECT
private slots:
    void init() { arvo::test::FailOnUnexpectedWarnings(); }

    void namesFromIsoCodes_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        // The first three digits of a 15-digit number are looked up as an ISO 3166-1 numeric code.
        // By these rows, 900 and 985 are named as manufacturer codes and 999 as a test code. 000,
        // 001, hex numbers, three-group numbers, 16 digits and any non-digit give no name.
        QTest::newRow("826") << "826000123456789"
                             << "United Kingdom";
        QTest::newRow("250") << "250269604123456"
                             << "France";
        QTest::newRow("756") << "756098100456789"
                             << "Switzerland";
        QTest::newRow("900 manufacturer") << "900000000000001"
                                          << "Manufacturer code 900";
        QTest::newRow("985 manufacturer") << "985141000123456"
                                          << "Manufacturer code 985";
        QTest::newRow("999 test") << "999000000000042"
                                  << "Test code 999";
        QTest::newRow("000 no country") << "000000000000001"
                                        << "";
        QTest::newRow("001 unassigned") << "001000000000001"
                                        << "";
        QTest::newRow("hex code") << "E00D0C0B0A"
                                  << "";
        QTest::newRow("three-group") << "826*002*001"
                                     << "";
        QTest::newRow("16 digits") << "1000000000000000"
                                   << "";
        QTest::newRow("15 non-digits") << "82600012345678A"
                                       << "";
    }
    void namesFromIsoCodes() {
        QFETCH(QString, chip);
        QFETCH(QString, name);
        // A missing iso-codes file fails the test instead of skipping it, since the names expected
        // here come from that file.
        QVERIFY2(QFile::exists(ChipCountries::kIsoCodesFile),
                 "iso-codes is not installed (scripts/install-deps.sh)");
        const ChipCountries countries;
        QCOMPARE(countries.NameFor(chip), name);
    }

    void everydayNameBeforeTheStandardsName() {
        QTemporaryDir dir;
        QFile file(dir.filePath("iso.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Taiwan has both a common name and a formal one, and the common one must win; the XX
        // entry has no numeric code and must be passed over without harm.
        file.write(R"({"3166-1": [
            {"alpha_2": "TW", "common_name": "Taiwan", "name": "Taiwan, Province of China",
             "numeric": "158"},
            {"alpha_2": "XX", "name": "No number"},
            {"alpha_2": "FR", "name": "France", "numeric": "250"}]})");
        file.close();
        const ChipCountries countries(file.fileName());
        QCOMPARE(countries.NameForCode(158), QStringLiteral("Taiwan"));
        QCOMPARE(countries.NameForCode(250), QStringLiteral("France"));
        // A code absent from the file gives an empty name.
        QCOMPARE(countries.NameForCode(0), QString());
    }

    void withoutTheDataOnlyCodeRangesAreNamed() {
        // A missing file and an empty one (/dev/null) act alike: no country is named, but
        // manufacturer and test ranges still are, since they need no data.
        for (const QString& path :
             {QStringLiteral("/nonexistent/iso_3166-1.json"), QStringLiteral("/dev/null")}) {
            const ChipCountries countries(path);
            QCOMPARE(countries.NameFor("826000123456789"), QString());
            QCOMPARE(countries.NameFor("250269604123456"), QString());
            QCOMPARE(countries.NameFor("941000123456789"), QStringLiteral("Manufacturer code 941"));
            QCOMPARE(countries.NameFor("999000000000042"), QStringLiteral("Test code 999"));
        }
    }
};

ARVO_TEST_GUILESS_MAIN(TestChipCountries)
#include "tst_chip_countries.moc"
