// The country table: the names by slot, the registration window's country box and the
// telephone codes that pick its default entry.
#include "owner/Countries.h"

#include "TestMain.h"

#include <QSet>
#include <QtTest>

using namespace arvo;
using namespace arvo::owner;

namespace {

// A linear search for an exact name among the country box entries. It returns -1 when the name is
// absent, which countryBox uses to show that plain "Ireland" has no entry.
int EntryIndex(const char* name) {
    const auto& entries = CountryBoxEntries();
    for (int i = 0; i < int(entries.size()); ++i) {
        if (QLatin1StringView(entries[i].name) == QLatin1StringView(name))
            return i;
    }
    return -1;
}

} // namespace

class TestCountries : public QObject {
    Q_OBJECT

private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    // namesBySlot fills all 256 slots with "stale" first. A slot CountryCode failed to overwrite,
    // empty ones included, would then fail the checks below.
    void namesBySlot() {
        ProgramState state;
        // Whatever was there before is replaced.
        state.CountryNames.fill(QStringLiteral("stale"));
        CountryCode(state);
        const auto& names = state.CountryNames;

        QCOMPARE(names[1], QStringLiteral("United Kingdom  "));
        QCOMPARE(names[2], QStringLiteral("Netherlands "));
        QCOMPARE(names[3], QStringLiteral("Germany "));
        QCOMPARE(names[4], QStringLiteral("Afghanistan "));
        QCOMPARE(names[8], QStringLiteral("Angola  "));
        QCOMPARE(names[37], QStringLiteral("Chad    "));
        QCOMPARE(names[84], QStringLiteral("Ireland"));
        QCOMPARE(names[190], QStringLiteral("United States   "));
        QCOMPARE(names[199], QStringLiteral("Zimbabwe    "));

        // Slots 0, 68, 130, 189 and 200 to 255 must be empty, and every other slot must hold a
        // name.
        for (int slot = 0; slot < 256; ++slot) {
            const bool empty = slot == 0 || slot == 68 || slot == 130 || slot == 189 || slot >= 200;
            QVERIFY2(names[slot].isEmpty() == empty, qPrintable(QString::number(slot)));
            // Ireland, slot 84, is the only name stored without padding, so the padding rule skips
            // it.
            if (empty || slot == 84)
                continue;
            // One to four blanks, up to the next multiple of four characters.
            const QString name = names[slot];
            // Worked numbers: "Chad" has 4 letters and is stored as 8 characters, because the
            // padding is never zero. "Germany" has 7 letters and is stored as 8.
            const QString bare = name.trimmed();
            // Example: "United Kingdom" has 14 letters plus 2 blanks, giving 16, a multiple of
            // four with padding between one and four.
            QVERIFY2(name.size() % 4 == 0 && name.size() > bare.size() &&
                         name.size() - bare.size() <= 4 && name.startsWith(bare),
                     qPrintable(name));
        }
    }

    // The box holds 196 entries: slots 1 to 199 minus the three empty slots 68, 130 and 189. The
    // values are compared as that exact set, so no slot can be listed twice or left out.
    void countryBox() {
        ProgramState state;
        CountryCode(state);
        const auto& entries = CountryBoxEntries();
        QCOMPARE(int(entries.size()), 196);

        QSet<int> values;
        for (const CountryEntry& entry : entries) {
            const QString name = QString::fromLatin1(entry.name);
            // Box names carry no padding, and each must equal its slot's table name once trimmed.
            // Slot 84 is the exception, because its box name is "Ireland {Republic}".
            QVERIFY2(!name.isEmpty() && !name.endsWith(u' '), entry.name);
            values.insert(entry.value);
            if (entry.value != 84)
                QCOMPARE(state.CountryNames[entry.value].trimmed(), name);
        }
        QSet<int> expected;
        for (int slot = 1; slot <= 199; ++slot) {
            if (slot != 68 && slot != 130 && slot != 189)
                expected.insert(slot);
        }
        QCOMPARE(values, expected);

        // The three countries of the first slots stand in their alphabetical places.
        QCOMPARE(EntryIndex("Germany"), EntryIndex("Georgia") + 1);
        QCOMPARE(EntryIndex("Netherlands"), EntryIndex("Nepal") + 1);
        QCOMPARE(EntryIndex("United Kingdom"), EntryIndex("United Arab Emirates") + 1);
        QCOMPARE(entries[EntryIndex("Germany")].value, qint16(3));
        QCOMPARE(entries[EntryIndex("Netherlands")].value, qint16(2));
        QCOMPARE(entries[EntryIndex("United Kingdom")].value, qint16(1));
        QCOMPARE(entries[EntryIndex("Ireland {Republic}")].value, qint16(84));
        QCOMPARE(EntryIndex("Ireland"), -1);
        // Every other entry's value is its position plus 4.
        QCOMPARE(entries[0].value, qint16(4));
        QCOMPARE(entries[EntryIndex("Zimbabwe")].value, qint16(199));
    }

    // Every dial code and every country appears once: 190 codes map to 190 distinct box entries.
    // That leaves six of the 196 entries that no code selects.
    void dialCodeTable() {
        const auto& pairs = DialCodeCountries();
        QSet<int> codes;
        QSet<QString> countries;
        for (const DialCodeCountry& pair : pairs) {
            codes.insert(pair.code);
            countries.insert(QString::fromLatin1(pair.entry));
            QVERIFY2(EntryIndex(pair.entry) >= 0, pair.entry);
        }
        QCOMPARE(codes.size(), 190);
        QCOMPARE(countries.size(), 190);
        // The countries that no code selects.
        QSet<QString> withoutCode;
        for (const CountryEntry& entry : CountryBoxEntries()) {
            if (!countries.contains(QString::fromLatin1(entry.name)))
                withoutCode.insert(QString::fromLatin1(entry.name));
        }
        QCOMPARE(withoutCode,
                 (QSet<QString>{"Channel Islands", "Ivory Coast", "Kosovo", "Montenegro",
                                "Saint Vincent & the Grenadines", "Serbia"}));
    }

    // Codes arrive as doubles. A fractional code such as 44.5, zero, or a code absent from the
    // table selects nothing.
    void dialCodeLookup_data() {
        QTest::addColumn<double>("code");
        QTest::addColumn<int>("value"); // 0: nothing selected
        QTest::newRow("44 United Kingdom") << 44.0 << 1;
        QTest::newRow("49 Germany") << 49.0 << 3;
        QTest::newRow("31 Netherlands") << 31.0 << 2;
        QTest::newRow("1 United States") << 1.0 << 190;
        // Lookups go by the table's own codes, so 107 selects Canada (34) and 2691 selects Comoros
        // (42).
        QTest::newRow("107 Canada") << 107.0 << 34;
        QTest::newRow("353 Ireland") << 353.0 << 84;
        QTest::newRow("2691 Comoros") << 2691.0 << 42;
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("2") << 2.0 << 0;
        QTest::newRow("44.5") << 44.5 << 0;
    }

    void dialCodeLookup() {
        QFETCH(double, code);
        QFETCH(int, value);
        // value_or(0) turns "nothing selected" into 0, which is never a valid country slot.
        QCOMPARE(CountryForDialCode(code).value_or(0), qint16(value));
    }
};

ARVO_TEST_GUILESS_MAIN(TestCountries)
#include "tst_countries.moc"
