// The registration window driven as a user drives it: typing into its fields, choosing or
// typing a country, Finish, and closing it; message boxes are answered by script.
#include "owner/Countries.h"
#include "owner/FrmStartupB.h"
#include "owner/OwnerFile.h"
#include "platform/Settings.h"

#include "ScriptedDialogs.h"
#include "TestMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace arvo;
using namespace arvo::owner;
using Answer = arvo::Dialogs::Answer;
using Shown = arvo::test::ScriptedDialogs::Shown;

namespace {

// Shown when Finish, or a confirmed leave, stores a country other than the one the window loaded.
// The tests always expect it to be followed directly by kUnplugMessage.
const QString kChangeMessage = QStringLiteral(
    "The registration country of the scanner has been changed, the scanner will now be set for "
    "this country.");
const QString kUnplugMessage =
    QStringLiteral("Please unplug any attached scanners, then click OK and wait for 5 seconds "
                   "before plugging the scanner back in.");
// Asked on every close that does not come from Finish. Yes lets the window close and store; No
// keeps it open with the file untouched.
const QString kLeaveQuestion = QStringLiteral(
    "By not registering, missing animal microchips in your country will not be downloaded to "
    "the scanner. Are you sure you want to exit without registering?");

OwnerRecordData Record(const QString& name, const QString& postCode, qint16 country) {
    OwnerRecordData r;
    r.Name = name;
    r.AddressLine1 = QStringLiteral("1 High Street");
    r.Email = QStringLiteral("owner@example.org");
    r.City = QStringLiteral("York");
    r.County = QStringLiteral("North Yorkshire");
    r.Country = country;
    r.PostCode = postCode;
    r.Phone = QStringLiteral("01904 000000");
    return r;
}

} // namespace

// Each test opens a fresh FrmStartupB over state_, acts on it as a user would, then checks the
// dialogs shown, the owner file, the "StartUp" setting and the fields the window left in state_.
class TestRegistration : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    ProgramState state_;
    // Records every message box in order and gives back queued answers, so questions such as
    // kLeaveQuestion never block the test.
    test::ScriptedDialogs dialogs_;
    // Owned here so that cleanup can destroy each test's window before the next init. Open
    // replaces any window already held.
    std::unique_ptr<FrmStartupB> window_;

    // Follows wherever OwnerFilePath resolves the owner file for the current state_, so it stays
    // correct when the folders are changed.
    QString FilePath() const { return OwnerFilePath(state_); }

    // Puts a record in the file but restores the memory copy, so a test can show that the window
    // loads what the file holds rather than what state_ held.
    void Store(const OwnerRecordData& record) {
        const OwnerRecordData kept = state_.OwnerRecord;
        state_.OwnerRecord = record;
        QVERIFY(WriteOwnerFile(state_));
        state_.OwnerRecord = kept;
    }

    // Gives an empty array when the file is missing or cannot be opened.
    QByteArray FileBytes() const {
        QFile file(FilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The locale code chooses the country box's default when the file holds none. The window is
    // shown so that key and mouse events reach it and isVisible reports whether it has closed.
    FrmStartupB& Open(const QString& localeCode) {
        window_ = std::make_unique<FrmStartupB>(state_, dialogs_, localeCode);
        window_->show();
        return *window_;
    }

    // Selecting and deleting first means the typed text replaces what the field held; typing an
    // empty string just clears it.
    static void Type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    // Opens the country box's list and clicks the country's entry.
    static void Choose(QComboBox* box, const QString& country) {
        // An exact, case-sensitive match is required, so "France" cannot select some longer entry.
        // A missing name fails the test with that name.
        const int row = box->findText(country, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY2(row >= 0, qPrintable(country));
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The popup may not be visible at once, so QTRY polls until it is before reading item
        // positions.
        QTRY_VERIFY(list->isVisible());
        const QModelIndex index = list->model()->index(row, 0);
        // Scrolling first keeps the entry's rectangle inside the viewport, so the click at its
        // centre lands on it.
        list->scrollTo(index);
        const QPoint where = list->visualRect(index).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(box->currentText(), country);
    }

    // Types text into the country box as a user would, replacing what it showed.
    static void TypeCountry(QComboBox* box, const QString& text) {
        // The test relies on the box being editable; lineEdit() is used without a null check.
        QLineEdit* edit = box->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // One character at a time with completion off, as a slow typist's text stands.
        box->setCompleter(nullptr);
        QTest::keyClicks(edit, text);
        QCOMPARE(box->currentText(), text);
    }

    // Command1 is the button these tests treat as Finish.
    void ClickFinish() { QTest::mouseClick(window_->Command1, Qt::LeftButton); }

    // Keeps the order in which boxes were shown, so a test can check the sequence as well as the
    // texts.
    QStringList Messages() const {
        QStringList texts;
        for (const Shown& shown : dialogs_.ShownBoxes())
            texts << shown.text;
        return texts;
    }

private slots:
    // Runs before each test, and is called directly by aDamagedCountryIsKept for each of its
    // cases.
    void init() {
        test::FailOnUnexpectedWarnings();
        QVERIFY(folder_.isValid());
        QFile::remove(FilePath());
        state_ = ProgramState();
        state_.ProgramFolder = folder_.path();
        CountryCode(state_);
        dialogs_ = test::ScriptedDialogs();
        // Clears stored settings so that a "StartUp" value written by an earlier test cannot
        // satisfy or break a later check.
        QSettings(kProgramTitle, kProgramTitle).clear();
    }

    // Destroys the window after each test so that no window outlives its state.
    void cleanup() { window_.reset(); }

    void opensWithTheStoredDetails() {
        Store(Record(QStringLiteral("Ann"), QStringLiteral("YO1 7HH"), 3));
        // Whatever start-up put in memory is replaced by what the file holds.
        state_.OwnerRecord = Record(QStringLiteral("Not Registered"), QStringLiteral("AA0 0AA"), 1);
        FrmStartupB& w = Open(QStringLiteral("44"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Arvo Scanner Registration"));
        QCOMPARE(state_.OwnerRecord, Record(QStringLiteral("Ann"), QStringLiteral("YO1 7HH"), 3));
        // The order of RegText is name, address 1, address 2, city, county, post code, phone,
        // e-mail. Address 2 is empty because the record does not hold it.
        const QStringList expected = {"Ann",          "1 High Street",    "",
                                      "York",         "North Yorkshire",  "YO1 7HH",
                                      "01904 000000", "owner@example.org"};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(w.RegText[i]->text(), expected[i]);
        // The stored country wins over the locale's.
        QCOMPARE(w.CountryCombo->currentText(), QStringLiteral("Germany"));
        // One placeholder-free list of 196 entries; the placeholder "Select Country" only shows
        // when nothing is chosen.
        QCOMPARE(w.CountryCombo->count(), 196);
        // Both stay 3: nothing has been changed since the file was loaded.
        QCOMPARE(w.Logic().FormCountry, qint16(3));
        QCOMPARE(w.Logic().LoadedCountry, qint16(3));
        QCOMPARE(w.Label1[2]->text(), QStringLiteral("Address Line 2:"));
    }

    // Leading spaces and text after the number are tolerated: " 49;x" still gives 49, then
    // Germany, with form country 3.
    void localeDefault_data() {
        QTest::addColumn<QString>("localeCode");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("formCountry");
        QTest::newRow("44") << "44"
                            << "United Kingdom" << 1;
        QTest::newRow("1") << "1"
                           << "United States" << 190;
        QTest::newRow("49 with more text") << " 49;x"
                                           << "Germany" << 3;
        // An unknown or empty code leaves no entry chosen (index -1). The box shows "Select
        // Country" and the form country is 0.
        QTest::newRow("not in the table") << "999"
                                          << "Select Country" << 0;
        QTest::newRow("none") << ""
                              << "Select Country" << 0;
    }

    void localeDefault() {
        QFETCH(QString, localeCode);
        QFETCH(QString, shown);
        QFETCH(int, formCountry);
        FrmStartupB& w = Open(localeCode);
        QCOMPARE(w.CountryCombo->currentText(), shown);
        QCOMPARE(w.CountryCombo->currentIndex() >= 0, formCountry != 0);
        QCOMPARE(w.Logic().FormCountry, qint16(formCountry));
        // No file is stored, so the loaded country stays 0 whatever the locale chose.
        QCOMPARE(w.Logic().LoadedCountry, qint16(0));
    }

    // Name, then post code, then country are checked in that order, and only the first missing one
    // is reported.
    void missingInformation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("postCode");
        QTest::addColumn<QString>("country"); // "" leaves the box as it opened
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << ""
                                 << "YO1"
                                 << "France" << false << "You must enter a name";
        QTest::newRow("no post code") << "Ann"
                                      << ""
                                      << "France" << false << "You must enter a postcode";
        QTest::newRow("no country") << "Ann"
                                    << "YO1"
                                    << "" << false << "You must select a country";
        QTest::newRow("Select Country typed")
            << "Ann"
            << "YO1"
            << "Select Country" << true << "You must select a country";
        QTest::newRow("typed country")
            << "Ann"
            << "YO1"
            << "Narnia" << true << "Please use the drop down to select the country";
        // A space counts as a name and as a post code. The country match is case-sensitive, so
        // "select country" is not the placeholder and is treated as a typed name missing from the
        // list.
        QTest::newRow("case counts")
            << " "
            << " "
            << "select country" << true << "Please use the drop down to select the country";
    }

    void missingInformation() {
        QFETCH(QString, name);
        QFETCH(QString, postCode);
        QFETCH(QString, country);
        QFETCH(bool, typed);
        QFETCH(QString, message);
        // Code 999 opens the box with no country chosen, so the "no country" row reaches the
        // country check.
        FrmStartupB& w = Open(QStringLiteral("999"));
        Type(w.RegText[0], name);
        Type(w.RegText[5], postCode);
        if (typed)
            TypeCountry(w.CountryCombo, country);
        else if (!country.isEmpty())
            Choose(w.CountryCombo, country);
        ClickFinish();

        QCOMPARE(Messages(), QStringList{message});
        const Shown& box = dialogs_.ShownBoxes().first();
        QCOMPARE(box.title, QStringLiteral("Missing information"));
        QCOMPARE(box.icon, Dialogs::Icon::Warning);
        QCOMPARE(box.buttons, Dialogs::Buttons::Ok);
        // Nothing is stored and the window stays.
        QVERIFY(w.isVisible());
        QVERIFY(!QFile::exists(FilePath()));
        QVERIFY(GetSetting(QStringLiteral("StartUp")).isEmpty());
        QVERIFY(!state_.ResetPending);
    }

    // Stored country 0 with the locale choosing the United Kingdom (1) counts as no change: no
    // messages are shown and no reset is set.
    void finishWithTheUnitedKingdomFromNoCountry() {
        Store(Record(QStringLiteral(""), QStringLiteral(""), 0));
        FrmStartupB& w = Open(QStringLiteral("44"));
        QCOMPARE(w.CountryCombo->currentText(), QStringLiteral("United Kingdom"));
        Type(w.RegText[0], QStringLiteral("Ann Smith"));
        Type(w.RegText[2], QStringLiteral("Second line"));
        Type(w.RegText[5], QStringLiteral("YO1 7HH"));
        Type(w.RegText[7], QStringLiteral("ann@example.org"));
        ClickFinish();

        QVERIFY(dialogs_.ShownBoxes().isEmpty());
        QVERIFY(!state_.ResetPending);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        // "Registered" is written only by a successful Finish. Leaving leaves the setting empty.
        QCOMPARE(GetSetting(QStringLiteral("StartUp")), QStringLiteral("Registered"));
        OwnerRecordData expected =
            Record(QStringLiteral("Ann Smith"), QStringLiteral("YO1 7HH"), 1);
        expected.Email = QStringLiteral("ann@example.org");
        QCOMPARE(state_.OwnerRecord, expected);
        QCOMPARE(FileBytes(), EncodeOwnerRecord(expected));
        // Address line 2 is never stored.
        QVERIFY(!FileBytes().contains("Second line"));
    }

    // Even when Finish keeps a stored country other than the United Kingdom, a reset is marked,
    // though no message is shown.
    void finishWithAnUnchangedOtherCountry() {
        Store(Record(QStringLiteral("Ann"), QStringLiteral("10115"), 3));
        FrmStartupB& w = Open(QStringLiteral("44"));
        ClickFinish();
        QVERIFY(dialogs_.ShownBoxes().isEmpty());
        QVERIFY(state_.ResetPending);
        QVERIFY(!w.isVisible());
        QCOMPARE(ReadOwnerFile(state_).Country, qint16(3));
    }

    // Going from 1 to France (64) shows both messages, with no icon and an empty title, and marks
    // a reset.
    void finishWithAChangedCountry() {
        Store(Record(QStringLiteral("Ann"), QStringLiteral("YO1 7HH"), 1));
        FrmStartupB& w = Open(QStringLiteral("44"));
        Choose(w.CountryCombo, QStringLiteral("France"));
        ClickFinish();
        QCOMPARE(Messages(), (QStringList{kChangeMessage, kUnplugMessage}));
        for (const Shown& box : dialogs_.ShownBoxes()) {
            QCOMPARE(box.buttons, Dialogs::Buttons::Ok);
            QCOMPARE(box.icon, Dialogs::Icon::None);
            QVERIFY(box.title.isEmpty()); // the program's title
        }
        QVERIFY(state_.ResetPending);
        QCOMPARE(ReadOwnerFile(state_).Country, qint16(64));
        // The names table keeps the trailing spaces that the box's "France" lacks.
        QCOMPARE(state_.CountryNames[64], QStringLiteral("France  "));
    }

    // A typed name that exactly matches a list entry is accepted like a chosen one: "Belgium"
    // gives 20.
    void aTypedCountryNameCountsAsChosen() {
        FrmStartupB& w = Open(QStringLiteral("999"));
        Type(w.RegText[0], QStringLiteral("Ann"));
        Type(w.RegText[5], QStringLiteral("1000"));
        TypeCountry(w.CountryCombo, QStringLiteral("Belgium"));
        ClickFinish();
        QCOMPARE(state_.OwnerRecord.Country, qint16(20));
        QVERIFY(!w.isVisible());
    }

    void leavingWithoutRegistering() {
        // The file held no country; the locale chose the United States.
        Store(Record(QStringLiteral(""), QStringLiteral(""), 0));
        // The file holds 0, so the locale's United States (190) becomes the opened country.
        // Leaving stores 190, which differs from 0, so the change messages follow the question.
        FrmStartupB& w = Open(QStringLiteral("1"));
        Type(w.RegText[0], QStringLiteral("Typed Name"));
        Choose(w.CountryCombo, QStringLiteral("Germany"));
        dialogs_.QueueAnswer(Answer::Yes);
        QVERIFY(w.close());

        QCOMPARE(Messages(), (QStringList{kLeaveQuestion, kChangeMessage, kUnplugMessage}));
        const Shown& question = dialogs_.ShownBoxes().first();
        QCOMPARE(question.title, QStringLiteral("Registration not complete"));
        QCOMPARE(question.icon, Dialogs::Icon::Information);
        QCOMPARE(question.buttons, Dialogs::Buttons::YesNo);
        QVERIFY(!w.isVisible());
        // What was typed and chosen is dropped: the post code takes the box's text, the country
        // is the one the window opened with.
        OwnerRecordData expected =
            Record(QStringLiteral("Not Registered"), QStringLiteral("Germany"), 190);
        QCOMPARE(state_.OwnerRecord, expected);
        QCOMPARE(ReadOwnerFile(state_), expected);
        QVERIFY(state_.ResetPending);
        QVERIFY(GetSetting(QStringLiteral("StartUp")).isEmpty());
    }

    // With no file and the United Kingdom opened, leaving stores country 1 without the change
    // messages, matching the Finish case. Escape takes the same path as close().
    void leavingWithTheUnitedKingdomFromNoCountryIsNoChange() {
        FrmStartupB& w = Open(QStringLiteral("44"));
        dialogs_.QueueAnswer(Answer::Yes);
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        QCOMPARE(Messages(), QStringList{kLeaveQuestion});
        QVERIFY(!state_.ResetPending);
        OwnerRecordData expected;
        expected.Name = QStringLiteral("Not Registered");
        expected.PostCode = QStringLiteral("United Kingdom");
        expected.Country = 1;
        QCOMPARE(ReadOwnerFile(state_), expected);
    }

    // Answering No: close() returns false, the file is untouched, and the typed name and chosen
    // country survive for a later Finish.
    void answeringNoStays() {
        const OwnerRecordData stored = Record(QStringLiteral("Ann"), QStringLiteral("YO1"), 2);
        Store(stored);
        FrmStartupB& w = Open(QStringLiteral("44"));
        Type(w.RegText[0], QStringLiteral("Changed"));
        Choose(w.CountryCombo, QStringLiteral("France"));
        dialogs_.QueueAnswer(Answer::No);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(Messages(), QStringList{kLeaveQuestion});
        QCOMPARE(ReadOwnerFile(state_), stored);
        QVERIFY(!state_.ResetPending);

        // The window goes on as before.
        dialogs_.Clear();
        // Finish now stores France over the loaded 2, so both change messages appear.
        ClickFinish();
        QVERIFY(!w.isVisible());
        QCOMPARE(state_.OwnerRecord.Name, QStringLiteral("Changed"));
        QCOMPARE(state_.OwnerRecord.Country, qint16(64));
        QCOMPARE(Messages(), (QStringList{kChangeMessage, kUnplugMessage}));
    }

    void aDamagedCountryIsKept() {
        // Values outside the list: the box shows the placeholder, but the form keeps the raw
        // value, and leaving writes it back unchanged without a reset.
        for (const qint16 country : {qint16(68), qint16(300), qint16(-4)}) {
            init();
            Store(Record(QStringLiteral("Ann"), QStringLiteral("YO1"), country));
            FrmStartupB& w = Open(QStringLiteral("44"));
            QCOMPARE(w.CountryCombo->currentText(), QStringLiteral("Select Country"));
            QCOMPARE(w.Logic().FormCountry, country);
            dialogs_.QueueAnswer(Answer::Yes);
            QVERIFY(w.close());
            QCOMPARE(Messages(), QStringList{kLeaveQuestion});
            QCOMPARE(ReadOwnerFile(state_).Country, country);
            QVERIFY(!state_.ResetPending);
        }
    }

    // Writing fails in both places, yet the window still closes and memory keeps what was typed.
    void aFailedWriteIsReported() {
        // The program's folder and the user's data folder lie under a file, so nothing can be
        // written to either.
        QFile blocker(folder_.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        state_.ProgramFolder = blocker.fileName() + QStringLiteral("/program");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        // Restored after the click so that later tests find the real data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/data")));
        FrmStartupB& w = Open(QStringLiteral("44"));
        Type(w.RegText[0], QStringLiteral("Ann"));
        Type(w.RegText[5], QStringLiteral("YO1"));
        ClickFinish();
        qputenv("XDG_DATA_HOME", data);

        QCOMPARE(dialogs_.ShownBoxes().size(), 1);
        const Shown& box = dialogs_.ShownBoxes().first();
        QVERIFY2(box.text.startsWith(QStringLiteral("The registration details could not be saved")),
                 qPrintable(box.text));
        // The message names the path in the user's data folder.
        QVERIFY(box.text.contains(blocker.fileName() +
                                  QStringLiteral("/data/Arvo Scanner/TKLREG.tkf")));
        QVERIFY2(box.text.contains(QStringLiteral("They will be lost when the registration "
                                                  "window opens again or the program ends.")),
                 qPrintable(box.text));
        QCOMPARE(box.icon, Dialogs::Icon::Critical);
        QCOMPARE(state_.OwnerRecord.Name, QStringLiteral("Ann"));
        QVERIFY(!w.isVisible());
        // As the message says: the window opens with what the file holds, which is nothing.
        FrmStartupB& again = Open(QStringLiteral("44"));
        QCOMPARE(again.RegText[0]->text(), QString());
    }
};

// This main is used because the tests show widgets and send them real key and mouse events.
ARVO_TEST_MAIN(TestRegistration)
#include "tst_registration.moc"
