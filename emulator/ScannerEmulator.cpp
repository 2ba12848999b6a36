#include "emulator/ScannerEmulator.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace arvo::emu {

namespace {

constexpr quint32 kSectorSize = 4096;
constexpr quint32 kScanAreaOffset = 0xA000;
constexpr int kScanSectors = 4;
constexpr char kEndOfDump[] = "\xFF\xFF\xFF\xFF\xFF\xFF";

QString Hex(const QByteArray& bytes) {
    constexpr int kWhole = 48;
    if (bytes.size() <= kWhole)
        return QString::fromLatin1(bytes.toHex(' ').toUpper());
    return QStringLiteral("%1 ... %2 (%3 bytes)")
        .arg(QString::fromLatin1(bytes.first(16).toHex(' ').toUpper()),
             QString::fromLatin1(bytes.last(8).toHex(' ').toUpper()))
        .arg(bytes.size());
}

QString SystemError(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(strerror(errno)));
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

ScannerEmulator::ScannerEmulator(arvo::Clock& clock, EmulatorScript script, QString deviceFolder,
                                 QString linkName, QObject* parent)
    : QObject(parent), clock_(clock), script_(std::move(script)),
      deviceFolder_(std::move(deviceFolder)), linkName_(std::move(linkName)),
      originMs_(clock.NowMs()) {
    logger_ = [](const QString& line) {
        std::fprintf(stderr, "emulator: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    for (const RecordBytes& r : script_.records)
        StoreRecord(r);
}

ScannerEmulator::~ScannerEmulator() {
    Close(false);
}

QString ScannerEmulator::LinkPath() const {
    return QDir(deviceFolder_).filePath(linkName_);
}

void ScannerEmulator::SetLogger(std::function<void(const QString& line)> logger) {
    logger_ = std::move(logger);
}

void ScannerEmulator::Log(const QString& line) const {
    if (logger_)
        logger_(QStringLiteral("[%1 ms] %2").arg(clock_.NowMs() - originMs_, 7).arg(line));
}

bool ScannerEmulator::Plug(QString* error) {
    if (IsPlugged())
        return true;
    int master = -1;
    int slave = -1;
    auto fail = [&](const QString& why) {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        Log(QStringLiteral("plug failed: %1").arg(why));
        if (error)
            *error = why;
        return false;
    };

    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(SystemError("posix_openpt"));
    if (::grantpt(master) != 0)
        return fail(SystemError("grantpt"));
    if (::unlockpt(master) != 0)
        return fail(SystemError("unlockpt"));
    if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return fail(SystemError("fcntl O_NONBLOCK"));
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
        return fail(SystemError("ptsname_r"));

    // Our own hold on the slave end: without it the pty hangs up every time the host closes
    // the port (after each probe and each session), and replies written while the host has it
    // closed would be lost to EIO instead of waiting in the line as they would on a cable.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail(SystemError("open slave"));
    // Raw on the slave side: with the line discipline's defaults, a CR from the scanner would
    // reach the host as LF, and echo would feed the replies back to us as commands.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0)
        return fail(SystemError("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0)
        return fail(SystemError("tcsetattr"));

    if (!QDir().mkpath(deviceFolder_))
        return fail(QStringLiteral("cannot create the device folder %1").arg(deviceFolder_));
    const QByteArray link = QFile::encodeName(LinkPath());
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0) {
        // A link left by an emulator that was killed; anything else is not ours to remove.
        if (!S_ISLNK(st.st_mode))
            return fail(QStringLiteral("%1 exists and is not a link").arg(LinkPath()));
        if (::unlink(link.constData()) != 0)
            return fail(SystemError("unlink stale link"));
    }
    if (::symlink(name, link.constData()) != 0)
        return fail(SystemError("symlink"));

    masterFd_ = master;
    slaveFd_ = slave;
    slavePath_ = QString::fromLocal8Bit(name);
    keyboardMode_ = false;
    readNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ScannerEmulator::OnReadable);
    writeNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ScannerEmulator::FlushOutput);
    Log(QStringLiteral("plugged %1 -> %2").arg(LinkPath(), slavePath_));
    emit plugged();
    return true;
}

void ScannerEmulator::Unplug() {
    Close(true);
}

void ScannerEmulator::Close(bool announce) {
    if (!IsPlugged())
        return;
    ++generation_;
    // The notifiers may be the ones whose signal is running right now.
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    readNotifier_ = writeNotifier_ = nullptr;

    // The link goes first, so that a host walking the folder never finds it pointing at a dead
    // pty; a link that another emulator has since taken over is left alone.
    const QByteArray link = QFile::encodeName(LinkPath());
    char target[256];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QString::fromLocal8Bit(target, n) == slavePath_)
        ::unlink(link.constData());

    ::close(masterFd_);
    ::close(slaveFd_);
    masterFd_ = slaveFd_ = -1;
    input_.clear();
    steps_.clear();
    stepWaiting_ = false;
    output_.clear();
    outputOffset_ = 0;
    keyboardMode_ = false;
    Log(QStringLiteral("unplugged"));
    if (announce)
        emit unplugged();
}

void ScannerEmulator::OnReadable() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
        if (n > 0) {
            input_.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EIO means no slave end is open, which our own hold rules out; stop listening rather
        // than be woken for it again and again.
        Log(QStringLiteral("reading the master failed (%1); no longer listening")
                .arg(n == 0 ? QStringLiteral("end of file") : SystemError("read")));
        readNotifier_->setEnabled(false);
        break;
    }
    ParseFrames();
}

// Argument bytes may take any value, 0x0D included, so a known command's frame is cut by its
// length; only bytes that make no known frame are cut at the next CR.
void ScannerEmulator::ParseFrames() {
    const quint64 generation = generation_;
    while (!input_.isEmpty()) {
        qsizetype length = 0;
        bool known = false;
        if (input_.size() >= 2) {
            const int arguments = ArgumentCount(input_.first(2));
            if (arguments >= 0) {
                const qsizetype end = 2 + arguments;
                if (input_.size() <= end)
                    return; // the rest of the frame is still on its way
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
            return; // unplugged while handling it
    }
}

void ScannerEmulator::HandleFrame(const QByteArray& frame, bool known) {
    ++frameCount_;
    frames_.append(frame);
    const QByteArray code = frame.first(std::min<qsizetype>(2, frame.size() - 1));
    Log(QStringLiteral("rx #%1 %2 %3")
            .arg(frameCount_)
            .arg(known ? QString::fromLatin1(code) : QStringLiteral("(not a command)"),
                 Hex(frame)));
    const quint64 generation = generation_;
    emit frameReceived(frame);
    if (generation != generation_)
        return;
    if (frameCount_ == script_.unplugAtFrame) {
        Log(QStringLiteral("frame #%1: pulled out, as scripted").arg(frameCount_));
        Unplug();
        if (script_.replugAfterMs >= 0)
            clock_.CallLater(script_.replugAfterMs, this, [this] { Plug(); });
        return;
    }
    if (!known)
        return;
    const int occurrence = ++occurrences_[code];
    QueueReply(code, occurrence, Execute(code, frame.sliced(2, frame.size() - 3)));
}

QByteArray ScannerEmulator::Execute(const QByteArray& code, const QByteArray& arguments) {
    const QByteArray ack("Z");
    if (code == "PA")
        return QByteArrayLiteral("Arvo Scanner");
    if (code == "SN") {
        QByteArray r(3, '\0');
        r[0] = static_cast<char>(script_.serial >> 16);
        r[1] = static_cast<char>(script_.serial >> 8);
        r[2] = static_cast<char>(script_.serial);
        return r;
    }
    if (code == "VR") {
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

void ScannerEmulator::QueueReply(const QByteArray& code, int occurrence, QByteArray reply) {
    const ReplyFault fault = script_.FaultFor(code, occurrence);
    const QString label = QStringLiteral("%1#%2").arg(QString::fromLatin1(code)).arg(occurrence);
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
        steps_.push_back(
            Step{first ? delay > 0 : true, first ? delay : fault.chunkPauseMs, chunks[i], label});
    }
    RunSteps();
}

// The scanner answers one command at a time: a reply waits until the one before it has gone.
void ScannerEmulator::RunSteps() {
    while (!stepWaiting_ && !steps_.empty()) {
        Step& next = steps_.front();
        if (next.deferred) {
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
        Log(QStringLiteral("tx %1 %2").arg(step.label, Hex(step.bytes)));
        Transmit(step.bytes);
    }
}

void ScannerEmulator::Transmit(const QByteArray& bytes) {
    if (!IsPlugged() || bytes.isEmpty())
        return;
    output_.push_back(bytes);
    FlushOutput();
}

// The pty holds only a few kilobytes; the rest waits here until the host has read some.
void ScannerEmulator::FlushOutput() {
    while (!output_.empty()) {
        const QByteArray& front = output_.front();
        const ssize_t n = ::write(masterFd_, front.constData() + outputOffset_,
                                  static_cast<size_t>(front.size() - outputOffset_));
        if (n > 0) {
            outputOffset_ += n;
            if (outputOffset_ == front.size()) {
                output_.pop_front();
                outputOffset_ = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        Log(QStringLiteral("writing failed (%1); output dropped").arg(SystemError("write")));
        output_.clear();
        outputOffset_ = 0;
    }
    writeNotifier_->setEnabled(!output_.empty());
}

bool ScannerEmulator::SendChip(const QByteArray& chipNumber) {
    if (!IsPlugged() || !keyboardMode_) {
        Log(QStringLiteral("chip %1 not sent: %2")
                .arg(QString::fromLatin1(chipNumber), IsPlugged()
                                                          ? QStringLiteral("not in keyboard mode")
                                                          : QStringLiteral("unplugged")));
        return false;
    }
    Log(QStringLiteral("tx chip %1").arg(QString::fromLatin1(chipNumber)));
    Transmit(chipNumber + '\r');
    return true;
}

bool ScannerEmulator::SendRaw(const QByteArray& bytes) {
    if (!IsPlugged())
        return false;
    Log(QStringLiteral("tx raw %1").arg(Hex(bytes)));
    Transmit(bytes);
    return true;
}

void ScannerEmulator::EnterKeyboardMode() {
    if (keyboardMode_)
        return;
    keyboardMode_ = true;
    Log(QStringLiteral("keyboard mode on"));
    qint64 at = 0;
    for (const QByteArray& chip : script_.wedgeChips) {
        at = std::min<qint64>(at + script_.wedgeIntervalMs, std::numeric_limits<int>::max());
        clock_.CallLater(static_cast<int>(at), this, [this, chip, generation = generation_] {
            if (generation == generation_ && keyboardMode_)
                SendChip(chip);
        });
    }
}

QList<RecordBytes> ScannerEmulator::StoredRecords() const {
    QList<RecordBytes> records;
    records.reserve(memory_.size());
    for (const Stored& s : memory_)
        records.append(s.bytes);
    return records;
}

void ScannerEmulator::StoreRecord(const RecordBytes& record) {
    const quint32 area = quint32{script_.ScanAreaBank()} << 16 | kScanAreaOffset;
    memory_.append(Stored{memory_.isEmpty() ? area : memory_.last().address + 6, record});
}

int ScannerEmulator::SectorOf(quint32 address) const {
    const quint32 area = quint32{script_.ScanAreaBank()} << 16 | kScanAreaOffset;
    return static_cast<int>(std::min<quint32>((address - area) / kSectorSize, kScanSectors - 1));
}

void ScannerEmulator::EraseSector(quint32 address) {
    const quint32 area = quint32{script_.ScanAreaBank()} << 16 | kScanAreaOffset;
    const quint32 start = address & ~(kSectorSize - 1);
    const QString where =
        QStringLiteral("0x%1").arg(QString::number(address, 16).toUpper().rightJustified(6, '0'));
    if (start < area || start >= area + kScanSectors * kSectorSize) {
        Log(QStringLiteral("erased sector at %1 (no scanned chips there)").arg(where));
        return;
    }
    const int sector = SectorOf(start);
    const qsizetype before = memory_.size();
    memory_.removeIf([&](const Stored& s) { return SectorOf(s.address) == sector; });
    QString dump;
    if (script_.dumpBytes > 0 && !rawDumpErased_) {
        rawDumpErased_ = true;
        dump = QStringLiteral(" and the scripted raw dump");
    }
    Log(QStringLiteral("erased sector at %1: %2 records%3")
            .arg(where)
            .arg(before - memory_.size())
            .arg(dump));
}

QByteArray ScannerEmulator::ScanDump() const {
    QByteArray dump;
    if (script_.dumpBytes > 0 && !rawDumpErased_) {
        const qsizetype body = script_.dumpBytes - 6;
        dump.reserve(script_.dumpBytes);
        for (qint64 i = 0; dump.size() < body; ++i) {
            const RecordBytes r = GeneratedRecord(i);
            dump.append(reinterpret_cast<const char*>(r.data()), 6);
        }
        dump.truncate(body);
    } else {
        dump.reserve(memory_.size() * 6 + 6);
        for (const Stored& s : memory_)
            dump.append(reinterpret_cast<const char*>(s.bytes.data()), 6);
    }
    dump.append(kEndOfDump, 6);
    return dump;
}

} // namespace arvo::emu
