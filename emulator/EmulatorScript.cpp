/*
 * Parses emulator settings into an EmulatorScript, whether they come from a script file, script
 * text or single word/value pairs. It covers stored records encoded as six-byte RecordBytes,
 * serial and version, dump size, reply faults, and unplug and wedge settings. SettingWords() is
 * the single table of words, pairing each with help text and an optional setter. Set() trims the
 * value, dispatches it to the setter and prefixes any refusal with the word and value. ApplyText
 * feeds Set() line by line and ApplyFile wraps ApplyText, while FaultFor combines the parsed fault
 * rules for one received frame at run time.
 */
#include "emulator/EmulatorScript.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace arvo::emu {

namespace {

constexpr quint64 kMaxNational = (quint64{1} << 38) - 1; // 274877906943
// One day in milliseconds; the cap for delays, split pauses, replug and wedge intervals.
constexpr int kMaxDelayMs = 24 * 3600 * 1000;
// 256 MiB; caps dump size, extra byte counts and split chunk sizes.
constexpr qint64 kMaxDumpBytes = 256LL * 1024 * 1024;
constexpr int kMaxGeneratedRecords = 10'000'000;

// Always returns false so that callers can write return Fail(...); when error is null the message
// is dropped.
bool Fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

// ASCII digits only, so signs and spaces are refused, and so is the empty string.
bool IsDigits(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Demands a non-zero, even count of hex digits up front, because QByteArray::fromHex would
// otherwise skip invalid characters instead of failing.
std::optional<QByteArray> ParseHex(const QString& text) {
    if (text.size() % 2 != 0 || text.isEmpty())
        return std::nullopt;
    for (QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

// A whole number within [low, high], decimal only: a leading zero must not turn into octal.
std::optional<qint64> ParseNumber(const QString& text, qint64 low, qint64 high) {
    // Twelve digits at most keeps toLongLong well inside qint64 before the range check.
    if (!IsDigits(text) || text.size() > 12)
        return std::nullopt;
    const qint64 v = text.toLongLong();
    if (v < low || v > high)
        return std::nullopt;
    return v;
}

// EncodeRecord has already checked that text is 15 ASCII digits. The country goes into byte 5 as
// country/4 and into the top two bits of byte 4 as country%4, and the 38-bit national part fills
// the rest, low byte in r[0]. Example 924000123456789: country 924 gives r[5]=231 (0xE7) and
// r[4]=0, and national 123456789 is 0x075BCD15, so r[3..0] are 07 5B CD 15, the same six bytes as
// raw:15CD5B0700E7.
std::optional<RecordBytes> EncodeChipNumber(const QString& text, QString* error) {
    const int country = text.left(3).toInt();
    const quint64 national = text.mid(3).toULongLong();
    // Countries 0 to 3 give country/4 = 0 in byte 5, the same marker EncodeThreeGroup writes, so
    // they are refused.
    if (country < 4) {
        Fail(error, QStringLiteral("chip number %1: a country part below 004 has a sixth byte of "
                                   "0 and would read back as a three-group code; use raw:")
                        .arg(text));
        return std::nullopt;
    }
    if (national > kMaxNational) {
        Fail(error, QStringLiteral("chip number %1: the national part is above %2, the largest "
                                   "that 38 bits hold")
                        .arg(text)
                        .arg(kMaxNational));
        return std::nullopt;
    }
    RecordBytes r{};
    r[5] = static_cast<quint8>(country / 4);
    r[4] = static_cast<quint8>((country % 4) * 64 + (national >> 32));
    r[3] = static_cast<quint8>(national >> 24);
    r[2] = static_cast<quint8>(national >> 16);
    r[1] = static_cast<quint8>(national >> 8);
    r[0] = static_cast<quint8>(national);
    return r;
}

// Group A fills byte 4, and B and C fill bytes 3-2 and 1-0 high byte first; byte 5 is 0. Example
// 007*002*001 gives r[5..0] = 00 07 00 02 00 01.
std::optional<RecordBytes> EncodeThreeGroup(const QRegularExpressionMatch& m, const QString& text,
                                            QString* error) {
    const auto a = ParseNumber(m.captured(1), 0, 255);
    const auto b = ParseNumber(m.captured(2), 0, 65535);
    const auto c = ParseNumber(m.captured(3), 0, 65535);
    if (!a || !b || !c) {
        Fail(error, QStringLiteral("three-group code %1: the groups must be at most 255, 65535 "
                                   "and 65535")
                        .arg(text));
        return std::nullopt;
    }
    RecordBytes r{};
    r[5] = 0;
    r[4] = static_cast<quint8>(*a);
    r[3] = static_cast<quint8>(*b >> 8);
    r[2] = static_cast<quint8>(*b);
    r[1] = static_cast<quint8>(*c >> 8);
    r[0] = static_cast<quint8>(*c);
    return r;
}

bool ParseDuration(const QString& text, int* ms) {
    const auto v = ParseNumber(text, 0, kMaxDelayMs);
    if (!v)
        return false;
    *ms = static_cast<int>(*v);
    return true;
}

// Text has the form S+S+...[@MS]. Without '@' the pause keeps its earlier value. "rest" is stored
// as ReplyFault::kRest and is allowed once. Example rest+3+3@50 gives chunks {kRest, 3, 3} and a
// 50 ms pause. An empty part, as in "@50" or "3++3", fails as a chunk size.
bool ParseSplit(const QString& text, ReplyFault* fault, QString* why) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const QString sizes = at < 0 ? text : text.left(at);
    if (at >= 0 && !ParseDuration(text.mid(at + 1), &fault->chunkPauseMs))
        return Fail(
            why,
            QStringLiteral("pause \"%1\" is not a number of milliseconds").arg(text.mid(at + 1)));
    QList<int> chunks;
    bool rest = false;
    for (const QString& part : sizes.split(QLatin1Char('+'))) {
        if (part == QLatin1String("rest")) {
            if (rest)
                return Fail(why, QStringLiteral("\"rest\" may appear only once"));
            rest = true;
            chunks.append(ReplyFault::kRest);
            continue;
        }
        const auto n = ParseNumber(part, 1, kMaxDumpBytes);
        if (!n)
            return Fail(why, QStringLiteral("chunk size \"%1\" is neither a number of bytes above "
                                            "0 nor \"rest\"")
                                 .arg(part));
        chunks.append(static_cast<int>(*n));
    }
    fault->chunkSizes = chunks;
    return true;
}

// Each action sets one field of fault, so within one rule a later action overwrites an earlier one
// on the same field; extra and append both write append. "none" counts only without '=', so none=1
// is an unknown action.
bool ParseAction(const QString& action, ReplyFault* fault, QString* why) {
    const qsizetype eq = action.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? action : action.left(eq);
    const QString value = eq < 0 ? QString() : action.mid(eq + 1);
    if (name == QLatin1String("none") && eq < 0) {
        fault->silent = true;
        return true;
    }
    if (eq < 0)
        return Fail(why, QStringLiteral("unknown action \"%1\"").arg(action));
    if (name == QLatin1String("delay")) {
        int ms = 0;
        if (!ParseDuration(value, &ms))
            return Fail(why,
                        QStringLiteral("delay \"%1\" is not a number of milliseconds").arg(value));
        fault->delayMs = ms;
        return true;
    }
    if (name == QLatin1String("extra")) {
        const auto n = ParseNumber(value, 1, kMaxDumpBytes);
        if (!n)
            return Fail(why,
                        QStringLiteral("extra \"%1\" is not a number of bytes above 0").arg(value));
        fault->append = QByteArray(static_cast<qsizetype>(*n), '\0');
        return true;
    }
    if (name == QLatin1String("append") || name == QLatin1String("reply")) {
        const auto bytes = ParseHex(value);
        if (!bytes)
            return Fail(
                why,
                QStringLiteral("%1 \"%2\" is not an even number of hex digits").arg(name, value));
        (name == QLatin1String("append") ? fault->append : fault->reply) = *bytes;
        return true;
    }
    if (name == QLatin1String("split"))
        return ParseSplit(value, fault, why);
    return Fail(why, QStringLiteral("unknown action \"%1\"").arg(name));
}

// Commas and whitespace both separate, and empty parts are dropped.
QStringList SplitList(const QString& value) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return value.split(separators, Qt::SkipEmptyParts);
}

} // namespace

// Forms are tried in order: the raw: prefix, 15 decimal digits, 10 hex digits, then A*B*C. A
// 10-digit decimal string is also valid hex, so it is read as a hex code. For hex, the text's
// first byte goes to r[4] and the last to r[0], with r[5] set to 0xFF, so E00D0C0B0A gives r[5..0]
// = FF E0 0D 0C 0B 0A.
std::optional<RecordBytes> EncodeRecord(const QString& text, QString* error) {
    static const QRegularExpression threeGroup(QStringLiteral("^(\\d+)\\*(\\d+)\\*(\\d+)$"));
    if (text.startsWith(QLatin1String("raw:"))) {
        const auto bytes = ParseHex(text.mid(4));
        if (!bytes || bytes->size() != 6) {
            Fail(error, QStringLiteral("record %1: raw: takes exactly 12 hex digits").arg(text));
            return std::nullopt;
        }
        RecordBytes r{};
        // raw: keeps the text order, so the first hex pair lands in r[0].
        for (int i = 0; i < 6; ++i)
            r[static_cast<size_t>(i)] = static_cast<quint8>(bytes->at(i));
        return r;
    }
    if (text.size() == 15 && IsDigits(text))
        return EncodeChipNumber(text, error);
    if (text.size() == 10) {
        if (const auto bytes = ParseHex(text)) {
            RecordBytes r{};
            for (int i = 0; i < 5; ++i)
                r[static_cast<size_t>(4 - i)] = static_cast<quint8>(bytes->at(i));
            r[5] = 0xFF;
            return r;
        }
    }
    if (const auto m = threeGroup.match(text); m.hasMatch())
        return EncodeThreeGroup(m, text, error);
    Fail(error, QStringLiteral("record \"%1\" is neither a 15-digit chip number, a 10-digit hex "
                               "code, a three-group code A*B*C nor raw: with 12 hex digits")
                    .arg(text));
    return std::nullopt;
}

// Generated records are chip numbers with country 900 and national part index+1, wrapping to 0
// past 2^38-1. Index 0 gives 900000000000001: r[5] = 900/4 = 225, r[4] = 0 and r[0] = 1.
RecordBytes GeneratedRecord(qint64 index) {
    constexpr int kCountry = 900;
    const quint64 national = static_cast<quint64>(index + 1) % (kMaxNational + 1);
    return RecordBytes{static_cast<quint8>(national),
                       static_cast<quint8>(national >> 8),
                       static_cast<quint8>(national >> 16),
                       static_cast<quint8>(national >> 24),
                       static_cast<quint8>((kCountry % 4) * 64 + (national >> 32)),
                       static_cast<quint8>(kCountry / 4)};
}

// Returns -1 for a code not in the table; ParseRule uses that to refuse unknown commands.
int ArgumentCount(const QByteArray& code) {
    static const QList<QPair<QByteArray, int>> table{
        {"PA", 0}, {"SN", 0}, {"VR", 0}, {"VY", 1}, {"SC", 0}, {"DL", 0}, {"WE", 0},
        {"CE", 0}, {"CC", 0}, {"TW", 4}, {"SE", 3}, {"EF", 0}, {"RO", 1}, {"LP", 0}};
    for (const auto& [c, n] : table)
        if (c == code)
            return n;
    return -1;
}

// silent stays set once any rule sets it. Other fields are taken from later only when later sets
// them, so delay=0 never clears an earlier delay. Chunk sizes and their pause move together, so a
// later split replaces both.
void ReplyFault::MergeFrom(const ReplyFault& later) {
    silent = silent || later.silent;
    if (later.delayMs)
        delayMs = later.delayMs;
    if (later.reply)
        reply = later.reply;
    if (later.append)
        append = later.append;
    if (!later.chunkSizes.isEmpty()) {
        chunkSizes = later.chunkSizes;
        chunkPauseMs = later.chunkPauseMs;
    }
}

bool ReplyFault::IsDefault() const {
    return !silent && !delayMs && !reply && !append && chunkSizes.isEmpty();
}

namespace {

// The rule's faults without the rule's text: the callers say which text it was.
std::optional<FaultRule> ParseRule(const QString& text, QString* why) {
    // The pattern is two capital letters, an optional #N, a colon, then comma-separated actions
    // that are trimmed one by one.
    static const QRegularExpression target(QStringLiteral("^([A-Z]{2})(?:#(\\d+))?:(.+)$"));
    const auto m = target.match(text);
    if (!m.hasMatch()) {
        Fail(why, QStringLiteral("expected CODE[#N]:action[,action...], for example "
                                 "SC:split=3+3@50"));
        return std::nullopt;
    }
    FaultRule rule;
    rule.code = m.captured(1).toLatin1();
    if (ArgumentCount(rule.code) < 0) {
        Fail(why, QStringLiteral("the scanner knows no command %1").arg(m.captured(1)));
        return std::nullopt;
    }
    if (m.hasCaptured(2)) {
        // #0 is refused, since FaultFor treats occurrence 0 as every frame; the upper bound fits
        // an int.
        const auto n = ParseNumber(m.captured(2), 1, 1'000'000'000);
        if (!n) {
            Fail(why, QStringLiteral("the occurrence after # counts from 1"));
            return std::nullopt;
        }
        rule.occurrence = static_cast<int>(*n);
    }
    for (const QString& action : m.captured(3).split(QLatin1Char(','))) {
        if (!ParseAction(action.trimmed(), &rule.fault, why))
            return std::nullopt;
    }
    return rule;
}

// The setters of the script's words: each takes the trimmed value and, when it refuses it,
// says why; Set() names the word and the value.

bool SetSerial(EmulatorScript& script, const QString& value, QString* why) {
    bool ok = false;
    // A 0x or 0X prefix reads hex; otherwise only plain decimal digits are allowed. "0x" with
    // nothing after it fails because ok stays false.
    const bool hex = value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const qulonglong v = hex ? value.mid(2).toULongLong(&ok, 16)
                             : (IsDigits(value) ? value.toULongLong(&ok, 10) : 0);
    if (!ok || v > EmulatorScript::kMaxSerial)
        return Fail(why, QStringLiteral("expected a number from 0 to 16777215 (or 0x000000 to "
                                        "0xFFFFFF)"));
    script.serial = static_cast<quint32>(v);
    return true;
}

bool SetVersion(EmulatorScript& script, const QString& value, QString* why) {
    static const QRegularExpression form(QStringLiteral("^([A-Za-z])(\\d{1,3})$"));
    const auto m = form.match(value);
    const int number = m.hasMatch() ? m.captured(2).toInt() : -1;
    if (number < 0 || number > 255)
        return Fail(why, QStringLiteral("expected a letter and a number from 0 to 255, like H1 "
                                        "or W12"));
    // The number is stored without leading zeros: H007 becomes H7.
    script.version = m.captured(1).toLatin1() + QByteArray::number(number);
    return true;
}

bool AddRecords(EmulatorScript& script, const QString& value, QString* why) {
    const QStringList texts = SplitList(value);
    if (texts.isEmpty())
        return Fail(why, QStringLiteral("no record given"));
    // Records are encoded into added first and stored only if all succeed, so one bad record
    // leaves the script unchanged. EncodeRecord's message already names that record.
    QList<RecordBytes> added;
    for (const QString& t : texts) {
        const auto r = EncodeRecord(t, why);
        if (!r)
            return false;
        added.append(*r);
    }
    script.records += added;
    return true;
}

bool GenerateRecords(EmulatorScript& script, const QString& value, QString* why) {
    const auto n = ParseNumber(value, 0, kMaxGeneratedRecords);
    if (!n)
        return Fail(
            why,
            QStringLiteral("expected a number of records from 0 to %1").arg(kMaxGeneratedRecords));
    // Indices continue from the records already stored, explicit or generated: with two stored,
    // the next generated one is 900000000000003.
    const qint64 first = script.records.size();
    for (qint64 i = 0; i < *n; ++i)
        script.records.append(GeneratedRecord(first + i));
    return true;
}

bool SetDumpBytes(EmulatorScript& script, const QString& value, QString* why) {
    // Six is the minimum because the end marker alone takes six bytes.
    const auto n = ParseNumber(value, 6, kMaxDumpBytes);
    if (!n)
        return Fail(why, QStringLiteral("expected a number of bytes from 6 (the end marker "
                                        "alone) to %1")
                             .arg(kMaxDumpBytes));
    script.dumpBytes = *n;
    return true;
}

bool AddFault(EmulatorScript& script, const QString& value, QString* why) {
    const auto rule = ParseRule(value, why);
    if (!rule)
        return false;
    script.faults.append(*rule);
    return true;
}

bool AddProbeQuestion(EmulatorScript& script, const QString& value, QString* why) {
    // Occurrence 0 makes the rule apply to every PA frame; once narrows it to the first.
    FaultRule rule{"PA", 0, {}};
    rule.fault.reply = QByteArray("?");
    if (value == QLatin1String("once"))
        rule.occurrence = 1;
    else if (value != QLatin1String("always"))
        return Fail(why, QStringLiteral("expected once or always"));
    script.faults.append(rule);
    return true;
}

bool SetUnplugAt(EmulatorScript& script, const QString& value, QString* why) {
    // 0 means never unplug.
    const auto n = ParseNumber(value, 0, 1'000'000'000);
    if (!n)
        return Fail(why, QStringLiteral("expected the number of a received frame, counting from "
                                        "1 (0: never)"));
    script.unplugAtFrame = static_cast<int>(*n);
    return true;
}

bool SetMilliseconds(int* target, const QString& value, QString* why) {
    if (!ParseDuration(value, target))
        return Fail(why, QStringLiteral("expected a number of milliseconds"));
    return true;
}

bool SetReplugAfter(EmulatorScript& script, const QString& value, QString* why) {
    return SetMilliseconds(&script.replugAfterMs, value, why);
}

bool SetWedgeInterval(EmulatorScript& script, const QString& value, QString* why) {
    return SetMilliseconds(&script.wedgeIntervalMs, value, why);
}

bool AddWedgeChips(EmulatorScript& script, const QString& value, QString* why) {
    // Chips are split on commas only, so a chip may contain inner spaces; each chip is trimmed. As
    // in AddRecords, nothing is stored unless every chip passes.
    const QStringList chips = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (chips.isEmpty())
        return Fail(why, QStringLiteral("no chip given"));
    QList<QByteArray> added;
    for (const QString& chip : chips) {
        const QString c = chip.trimmed();
        const bool latin1 =
            std::all_of(c.begin(), c.end(), [](QChar ch) { return ch.unicode() < 256; });
        if (!latin1 || c.contains(QLatin1Char('\r')) || c.contains(QChar(0)))
            return Fail(
                why, QStringLiteral("chip \"%1\" must be Latin-1 text without CR or NUL").arg(c));
        added.append(c.toLatin1());
    }
    script.wedgeChips += added;
    return true;
}

} // namespace

// Wraps ParseRule with the rule's text in the message; the result is returned unchanged, nullopt
// on failure.
std::optional<FaultRule> ParseFaultRule(const QString& text, QString* error) {
    QString why;
    auto rule = ParseRule(text, &why);
    if (!rule)
        Fail(error, QStringLiteral("fault \"%1\": %2").arg(text, why));
    return rule;
}

// Built once, on the first call. Entries with a null setter (dir, name, log, script) are
// command-line only: Words() leaves them out and Set() refuses them.
const QList<SettingWord>& SettingWords() {
    static const QList<SettingWord> words{
        {QStringLiteral("dir"), QStringLiteral("folder"),
         QStringLiteral("Device folder for the link (default: $%1, else %2); created if "
                        "missing.")
             .arg(kDeviceFolderVariable, kFallbackDeviceFolder),
         nullptr},
        {QStringLiteral("name"), QStringLiteral("linkname"),
         QStringLiteral("Name of the link (default %1).").arg(kDefaultLinkName), nullptr},
        {QStringLiteral("log"), QStringLiteral("file"),
         QStringLiteral("Log received frames (in hex), replies and events to this file instead "
                        "of stderr."),
         nullptr},
        {QStringLiteral("script"), QStringLiteral("file"),
         QStringLiteral("Read settings from this file first, one \"word value\" per line."),
         nullptr},
        {QStringLiteral("serial"), QStringLiteral("n"),
         QStringLiteral("Serial number, 0 to 16777215 or 0x000000 to 0xFFFFFF (default 4660)."),
         SetSerial},
        {QStringLiteral("scanner-version"), QStringLiteral("ver"),
         QStringLiteral("Version: a letter and a number 0 to 255 (default H1). Chips live in "
                        "bank 7 on an H1, bank 31 otherwise; W versions can do keyboard mode."),
         SetVersion},
        {QStringLiteral("record"), QStringLiteral("records"),
         QStringLiteral("Store records (see above); comma-separated, repeatable."), AddRecords},
        {QStringLiteral("generate-records"), QStringLiteral("n"),
         QStringLiteral("Store n more records: chip numbers 900000000000001 upwards."),
         GenerateRecords},
        {QStringLiteral("dump-bytes"), QStringLiteral("n"),
         QStringLiteral("Answer SC with exactly n bytes, the last six 0xFF, whatever is stored "
                        "(for benchmarks and overflow tests); erasing a scanned-chip sector "
                        "drops it."),
         SetDumpBytes},
        {QStringLiteral("fault"), QStringLiteral("rule"),
         QStringLiteral("Bend a reply (see above); repeatable."), AddFault},
        {QStringLiteral("probe-question"), QStringLiteral("once|always"),
         QStringLiteral("Answer PA with \"?\" the first time (once) or every time (always)."),
         AddProbeQuestion},
        {QStringLiteral("unplug-at"), QStringLiteral("n"),
         QStringLiteral("Unplug on receiving the n-th frame (counting every frame from 1), "
                        "without answering it."),
         SetUnplugAt},
        {QStringLiteral("replug-after"), QStringLiteral("ms"),
         QStringLiteral("After the --unplug-at unplug, plug in again after ms milliseconds."),
         SetReplugAfter},
        {QStringLiteral("wedge-chips"), QStringLiteral("chips"),
         QStringLiteral("In keyboard mode (after RO 01), send these chips, comma-separated, one "
                        "every --wedge-interval; repeatable."),
         AddWedgeChips},
        {QStringLiteral("wedge-interval"), QStringLiteral("ms"),
         QStringLiteral("Milliseconds before each wedge chip (default 1000)."), SetWedgeInterval},
    };
    return words;
}

QStringList EmulatorScript::Words() {
    QStringList words;
    for (const SettingWord& w : SettingWords())
        if (w.apply)
            words << w.word;
    return words;
}

// Only entries with a setter match. A refusal reads like serial "x": expected a number from 0 to
// 16777215 ...
bool EmulatorScript::Set(const QString& word, const QString& rawValue, QString* error) {
    const QString value = rawValue.trimmed();
    for (const SettingWord& w : SettingWords()) {
        if (w.word != word || !w.apply)
            continue;
        QString why;
        if (!w.apply(*this, value, &why))
            return Fail(error, QStringLiteral("%1 \"%2\": %3").arg(word, value, why));
        return true;
    }
    return Fail(error, QStringLiteral("unknown setting \"%1\" (known: %2)")
                           .arg(word, Words().join(QStringLiteral(", "))));
}

bool EmulatorScript::ApplyText(const QString& text, QString* error) {
    // A '#' starts a comment only at the start of a line or after whitespace, so a#b survives; the
    // whitespace before the '#' is removed with it.
    static const QRegularExpression comment(QStringLiteral("(^|\\s)#.*$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        line.remove(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // The word ends at the first whitespace, and a word alone gets an empty value, which each
        // setter here refuses.
        const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString word = space < 0 ? line : line.left(space);
        const QString value = space < 0 ? QString() : line.mid(space + 1).trimmed();
        QString why;
        if (!Set(word, value, &why))
            return Fail(error, QStringLiteral("line %1: %2").arg(i + 1).arg(why));
    }
    return true;
}

bool EmulatorScript::ApplyFile(const QString& path, QString* error) {
    QFile file(path);
    // Text mode turns CRLF into LF, so splitting on '\n' leaves no stray CR; the content is
    // decoded as UTF-8.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Fail(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    QString why;
    if (!ApplyText(QString::fromUtf8(file.readAll()), &why))
        return Fail(error, QStringLiteral("%1: %2").arg(path, why));
    return true;
}

// Rules for every occurrence (0) merge first, then those for this occurrence, so the specific rule
// wins where both set a field. Example: SC:delay=100 and SC#2:delay=500 give 500 ms on the second
// SC frame and 100 ms on the others. Within each pass, rules merge in the order given.
ReplyFault EmulatorScript::FaultFor(const QByteArray& code, int occurrence) const {
    ReplyFault merged;
    for (const FaultRule& r : faults)
        if (r.code == code && r.occurrence == 0)
            merged.MergeFrom(r.fault);
    for (const FaultRule& r : faults)
        if (r.code == code && r.occurrence == occurrence)
            merged.MergeFrom(r.fault);
    return merged;
}

} // namespace arvo::emu
