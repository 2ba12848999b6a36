/*
 * Models the scanner behind the line. It gathers the host's bytes, cuts them into frames, runs
 * each known command against a list of six-byte records, and sends the answer back through
 * bytesSent, bent by the script's fault rules. Replies become a queue of steps that the clock
 * releases in order, so delays and split replies never overtake one another. A generation counter,
 * raised by LineLost, ties parse loops, pending clock callbacks and wedge chips to one line, so
 * none of them acts after an unplug. Records get addresses counting up from the scan area.
 */
#include "emulator/ScannerModel.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace arvo::emu {

namespace {

constexpr quint32 kSectorSize = 4096;
// With ScanAreaBank the area starts at 0x07A000 on an "H1" and at 0x1FA000 otherwise.
constexpr quint32 kScanAreaOffset = 0xA000;
// Four sectors of 4096 bytes, so the scan area spans 16384 bytes.
constexpr int kScanSectors = 4;
constexpr char kEndOfDump[] = "\xFF\xFF\xFF\xFF\xFF\xFF";

QString Hex(const QByteArray& bytes) {
    // Frames of up to 48 bytes are shown whole; a 600-byte dump shows its first 16 and last 8
    // bytes and "(600 bytes)".
    constexpr int kWhole = 48;
    if (bytes.size() <= kWhole)
        return QString::fromLatin1(bytes.toHex(' ').toUpper());
    return QStringLiteral("%1 ... %2 (%3 bytes)")
        .arg(QString::fromLatin1(bytes.first(16).toHex(' ').toUpper()),
             QString::fromLatin1(bytes.last(8).toHex(' ').toUpper()))
        .arg(bytes.size());
}

QString Describe(const ReplyFault& f) {
    QStringList parts;
    if (f.delayMs)
        parts << QStringLiteral("delayed %1 ms").arg(*f.delayMs);
    if (f.reply)
        parts << QStringLiteral("replaced by %1").arg(Hex(*f.reply));
    if (f.append)
        parts << QStringLiteral("followed by %1").arg(Hex(*f.append));
    if (!f.chunkSizes.isEmpty()) {
        QStringList sizes;
        for (int s : f.chunkSizes)
            sizes << (s == ReplyFault::kRest ? QStringLiteral("rest") : QString::number(s));
        parts << QStringLiteral("split %1 with %2 ms pauses")
                     .arg(sizes.join(QLatin1Char('+')))
                     .arg(f.chunkPauseMs);
    }
    return parts.join(QStringLiteral(", "));
}

// Sizes {2, kRest, 3} on a 10-byte reply give chunks of 2, 5 and 3. Sizes {4} give 4 and then the
// leftover 6 as a last chunk. Sizes {8, 8} give 8 and 2, and sizes that find nothing left add no
// empty chunk.
QList<QByteArray> Chunks(const QByteArray& reply, const QList<int>& sizes) {
    if (sizes.isEmpty())
        return {reply};
    qsizetype fixed = 0;
    for (int s : sizes)
        if (s != ReplyFault::kRest)
            fixed += s;
    const qsizetype rest = std::max<qsizetype>(0, reply.size() - fixed);
    QList<QByteArray> chunks;
    qsizetype pos = 0;
    for (int s : sizes) {
        const qsizetype n = std::min(s == ReplyFault::kRest ? rest : s, reply.size() - pos);
        if (n > 0)
            chunks.append(reply.mid(pos, n));
        pos += n;
    }
    if (pos < reply.size())
        chunks.append(reply.mid(pos));
    return chunks;
}

} // namespace

ScannerModel::ScannerModel(arvo::Clock& clock, EmulatorScript script, QObject* parent)
    : QObject(parent), clock_(clock), script_(std::move(script)) {
    for (const RecordBytes& r : script_.records)
        StoreRecord(r);
}

void ScannerModel::Log(const QString& line) const {
    if (logger_)
        logger_(line);
}

// Raising the generation makes every loop and clock callback that captured the old value stop.
// Memory, frames and occurrence counts stay.
void ScannerModel::LineLost() {
    ++generation_;
    input_.clear();
    steps_.clear();
    stepWaiting_ = false;
    if (keyboardMode_) {
        keyboardMode_ = false;
        Log(QStringLiteral("keyboard mode off: the line is gone"));
    }
}

void ScannerModel::Receive(const QByteArray& bytes) {
    input_.append(bytes);
    ParseFrames();
}

// Argument bytes may take any value, 0x0D included, so a known command's frame is cut by its
// length; only bytes that make no known frame are cut at the next CR.
void ScannerModel::ParseFrames() {
    const quint64 generation = generation_;
    while (!input_.isEmpty()) {
        qsizetype length = 0;
        bool known = false;
        if (input_.size() >= 2) {
            const int arguments = ArgumentCount(input_.first(2));
            if (arguments >= 0) {
                const qsizetype end = 2 + arguments;
                // A known code waits for all its argument bytes even when a CR arrives earlier,
                // because an argument byte may itself be 0x0D.
                if (input_.size() <= end)
                    return; // the rest of the frame is still on its way
                // If the byte after the arguments is not a CR, the frame is not taken as that
                // command and is cut at the next CR instead.
                if (input_.at(end) == '\r') {
                    length = end + 1;
                    known = true;
                }
            }
        }
        if (!known) {
            const qsizetype cr = input_.indexOf('\r');
            if (cr < 0)
                return;
            length = cr + 1;
        }
        const QByteArray frame = input_.first(length);
        input_.remove(0, length);
        HandleFrame(frame, known);
        if (generation != generation_)
            return; // the line went while handling it
    }
}

void ScannerModel::HandleFrame(const QByteArray& frame, bool known) {
    frames_.append(frame);
    const qsizetype number = frames_.size();
    // Normally the two code letters; a one-byte frame plus CR gives one letter, and a lone CR
    // gives an empty code.
    const QByteArray code = frame.first(std::min<qsizetype>(2, frame.size() - 1));
    Log(QStringLiteral("rx #%1 %2 %3")
            .arg(number)
            .arg(known ? QString::fromLatin1(code) : QStringLiteral("(not a command)"),
                 Hex(frame)));
    const quint64 generation = generation_;
    emit frameReceived(frame);
    // A slot on frameReceived may have unplugged the device; then this frame gets no reply.
    if (generation != generation_)
        return;
    // Counts every frame, known or not, starting at 1, so an unplugAtFrame of 0 never matches; the
    // frame that pulls the plug is never answered.
    if (number == script_.unplugAtFrame) {
        Log(QStringLiteral("frame #%1: pulled out, as scripted").arg(number));
        emit unplugDue();
        return;
    }
    if (!known)
        return;
    // Counted per code and only for known frames, so "SE#2" means the second SE frame whatever
    // came between.
    const int occurrence = ++occurrences_[code];
    // The arguments are the frame without its two code letters and its final CR.
    QueueReply(code, occurrence, Execute(code, frame.sliced(2, frame.size() - 3)));
}

QByteArray ScannerModel::Execute(const QByteArray& code, const QByteArray& arguments) {
    const QByteArray ack("Z");
    if (code == "PA")
        return QByteArrayLiteral("Arvo Scanner");
    if (code == "SN") {
        QByteArray r(3, '\0');
        // Big-endian: the serial 4660 (0x001234) goes out as 00 12 34.
        r[0] = static_cast<char>(script_.serial >> 16);
        r[1] = static_cast<char>(script_.serial >> 8);
        r[2] = static_cast<char>(script_.serial);
        return r;
    }
    if (code == "VR") {
        // The letter, then the number as one byte: "H1" gives 'H' and 0x01; an empty version gives
        // '?' and 0.
        QByteArray r(1, script_.version.isEmpty() ? '?' : script_.version.at(0));
        r.append(static_cast<char>(script_.version.mid(1).toInt()));
        return r;
    }
    if (code == "SC")
        return ScanDump();
    if (code == "SE") {
        const auto byte = [&](int i) {
            return static_cast<quint32>(quint8(arguments.at(i)));
        };
        // The three argument bytes form a big-endian address, such as 07 A0 00 for 0x07A000.
        EraseSector(byte(0) << 16 | byte(1) << 8 | byte(2));
        return ack;
    }
    if (code == "RO") {
        if (arguments.at(0) == 1) {
            EnterKeyboardMode();
        } else if (keyboardMode_) {
            keyboardMode_ = false;
            Log(QStringLiteral("keyboard mode off"));
        }
        return ack;
    }
    // VY, DL, WE, CE, CC, TW, EF and LP change nothing that this model shows.
    return ack;
}

void ScannerModel::QueueReply(const QByteArray& code, int occurrence, QByteArray reply) {
    const ReplyFault fault = script_.FaultFor(code, occurrence);
    const QString label = QStringLiteral("%1#%2").arg(QString::fromLatin1(code)).arg(occurrence);
    // A silent rule queues nothing, so the next reply is not held up behind it.
    if (fault.silent) {
        Log(QStringLiteral("%1: no reply, as scripted").arg(label));
        return;
    }
    if (!fault.IsDefault())
        Log(QStringLiteral("%1: reply %2, as scripted").arg(label, Describe(fault)));
    if (fault.reply)
        reply = *fault.reply;
    if (fault.append)
        reply += *fault.append;
    const QList<QByteArray> chunks = Chunks(reply, fault.chunkSizes);
    const int delay = fault.delayMs.value_or(0);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // A later chunk always waits for the clock, even with no pause, so that it goes out in
        // a write of its own.
        const bool first = i == 0;
        // With a 200 ms delay, three chunks and 50 ms pauses, the steps wait 200, 50 and 50 ms.
        // Without a delay the first chunk is sent at once.
        steps_.push_back(
            Step{first ? delay > 0 : true, first ? delay : fault.chunkPauseMs, chunks[i], label});
    }
    RunSteps();
}

// The scanner answers one command at a time: a reply waits until the one before it has gone.
void ScannerModel::RunSteps() {
    // stepWaiting_ stays set while a clock wait is pending, so replies queued by later frames line
    // up behind it.
    while (!stepWaiting_ && !steps_.empty()) {
        Step& next = steps_.front();
        if (next.deferred) {
            // Cleared before the wait, so that when the callback runs RunSteps again this step is
            // sent at once.
            next.deferred = false;
            stepWaiting_ = true;
            clock_.CallLater(next.waitMs, this, [this, generation = generation_] {
                if (generation != generation_)
                    return;
                stepWaiting_ = false;
                RunSteps();
            });
            return;
        }
        const Step step = std::move(next);
        steps_.pop_front();
        // A chunk can be empty when a rule replaces the reply with nothing; then no write is made.
        if (step.bytes.isEmpty())
            continue;
        Log(QStringLiteral("tx %1 %2").arg(step.label, Hex(step.bytes)));
        const quint64 generation = generation_;
        emit bytesSent(step.bytes);
        if (generation != generation_)
            return;
    }
}

bool ScannerModel::SendChip(const QByteArray& chipNumber) {
    if (!keyboardMode_) {
        Log(QStringLiteral("chip %1 not sent: not in keyboard mode")
                .arg(QString::fromLatin1(chipNumber)));
        return false;
    }
    Log(QStringLiteral("tx chip %1").arg(QString::fromLatin1(chipNumber)));
    // Emitted directly rather than through the step queue, so a chip can go out while a delayed
    // reply is still waiting.
    emit bytesSent(chipNumber + '\r');
    return true;
}

void ScannerModel::SendRaw(const QByteArray& bytes) {
    Log(QStringLiteral("tx raw %1").arg(Hex(bytes)));
    if (!bytes.isEmpty())
        emit bytesSent(bytes);
}

void ScannerModel::EnterKeyboardMode() {
    if (keyboardMode_)
        return;
    keyboardMode_ = true;
    Log(QStringLiteral("keyboard mode on"));
    qint64 at = 0;
    for (const QByteArray& chip : script_.wedgeChips) {
        // Chips are timed from entering keyboard mode: an interval of 1000 ms puts three chips at
        // 1000, 2000 and 3000 ms. Times are capped at the int maximum so the cast cannot overflow.
        at = std::min<qint64>(at + script_.wedgeIntervalMs, std::numeric_limits<int>::max());
        clock_.CallLater(static_cast<int>(at), this, [this, chip, generation = generation_] {
            // Checked when the timer fires, so leaving keyboard mode or an unplug keeps the
            // remaining chips from going out.
            if (generation == generation_ && keyboardMode_)
                SendChip(chip);
        });
    }
}

QList<RecordBytes> ScannerModel::StoredRecords() const {
    QList<RecordBytes> records;
    records.reserve(memory_.size());
    for (const Stored& s : memory_)
        records.append(s.bytes);
    return records;
}

quint32 ScannerModel::ScanArea() const {
    return quint32{script_.ScanAreaBank()} << 16 | kScanAreaOffset;
}

void ScannerModel::StoreRecord(const RecordBytes& record) {
    // On an "H1" the records land at 0x07A000, 0x07A006, 0x07A00C and so on.
    memory_.append(Stored{memory_.isEmpty() ? ScanArea() : memory_.last().address + 6, record});
}

int ScannerModel::SectorOf(quint32 address) const {
    // On an "H1", 0x07B002 is (0x1002 / 4096) = sector 1; addresses past the area count as the
    // last sector.
    return static_cast<int>(
        std::min<quint32>((address - ScanArea()) / kSectorSize, kScanSectors - 1));
}

void ScannerModel::EraseSector(quint32 address) {
    const quint32 area = ScanArea();
    // Rounds down to the start of the sector: 0x07A123 becomes 0x07A000.
    const quint32 start = address & ~(kSectorSize - 1);
    const QString where =
        QStringLiteral("0x%1").arg(QString::number(address, 16).toUpper().rightJustified(6, '0'));
    // An erase outside the area changes nothing here but is still acknowledged with "Z".
    if (start < area || start >= area + kScanSectors * kSectorSize) {
        Log(QStringLiteral("erased sector at %1 (no scanned chips there)").arg(where));
        return;
    }
    const int sector = SectorOf(start);
    const qsizetype before = memory_.size();
    memory_.removeIf([&](const Stored& s) { return SectorOf(s.address) == sector; });
    QString dump;
    // Any erase inside the area also ends the scripted raw dump, so from then on "SC" answers with
    // the records in memory.
    if (script_.dumpBytes > 0 && !rawDumpErased_) {
        rawDumpErased_ = true;
        dump = QStringLiteral(" and the scripted raw dump");
    }
    Log(QStringLiteral("erased sector at %1: %2 records%3")
            .arg(where)
            .arg(before - memory_.size())
            .arg(dump));
}

QByteArray ScannerModel::ScanDump() const {
    QByteArray dump;
    if (script_.dumpBytes > 0 && !rawDumpErased_) {
        // Leaves room for the six-byte end marker: dumpBytes 20 gives a 14-byte body (three
        // generated records, 18 bytes, cut to 14), then the marker, 20 bytes in all.
        const qsizetype body = script_.dumpBytes - 6;
        dump.reserve(script_.dumpBytes);
        for (qint64 i = 0; dump.size() < body; ++i) {
            const RecordBytes r = GeneratedRecord(i);
            dump.append(reinterpret_cast<const char*>(r.data()), 6);
        }
        dump.truncate(body);
    } else {
        // Records in list order, then the marker; with empty memory the reply is the marker alone.
        dump.reserve(memory_.size() * 6 + 6);
        for (const Stored& s : memory_)
            dump.append(reinterpret_cast<const char*>(s.bytes.data()), 6);
    }
    dump.append(kEndOfDump, 6);
    return dump;
}

} // namespace arvo::emu
