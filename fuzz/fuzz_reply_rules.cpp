// The receive handler fed arbitrary chunks for every kind of command: it must never write past
// the reply buffer, and after every chunk its verdict must be the one the reply rules give.
#include "link/LinkDriver.h"
#include "link/Protocol.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The handler is driven directly; nothing is ever opened or waited for.
class NoPort final : public arvo::SerialControl {
public:
    void Open() override {}
    void Close() override {}
    bool IsOpen() const override { return false; }
    void Output(const QByteArray&) override {}
    QByteArray Input() override { return {}; }
    int InBufferCount() const override { return 0; }
    void DiscardInput() override {}
    QString DeviceName() override { return {}; }
    int PortStatus(int) override { return 2; }
};

class NoClock final : public arvo::Clock {
public:
    qint64 NowMs() const override { return 0; }
    void Pause(int) override {}
    void PumpUntil(qint64, const std::function<bool()>&) override {}
    void CallLater(int, QObject*, std::function<void()>) override {}
};

const QByteArray kCommands[] = {"SN",
                                "VR",
                                "EF",
                                "SC",
                                QByteArray("VY\x02", 3),
                                "DL",
                                "WE",
                                "CE",
                                "CC",
                                QByteArray("TW\x58\xDD\x84\x31", 6),
                                QByteArray("SE\x1F\xA0\x00", 5),
                                QByteArray("RO\x01", 3),
                                "LP",
                                "XX"};

struct Rig {
    arvo::ProgramState state;
    NoPort port;
    NoClock clock;
    arvo::link::LinkDriver driver{state, port, clock};
};

Rig& TheRig() {
    static Rig* rig = new Rig; // one reply buffer of two million entries for every input
    return *rig;
}

// What the receive handler has been given so far: its length, and its first and last bytes,
// which is all that the reply rules look at.
struct Reply {
    long long size = 0;
    unsigned char first = 0;
    std::vector<unsigned char> tail; // the last bytes, at most kKeep

    static constexpr size_t kKeep = 4096;
    void Append(const unsigned char* bytes, size_t n) {
        if (n == 0)
            return;
        if (size == 0)
            first = bytes[0];
        size += static_cast<long long>(n);
        const size_t keep = std::min(n, kKeep);
        tail.insert(tail.end(), bytes + (n - keep), bytes + n);
        if (tail.size() > 2 * kKeep)
            tail.erase(tail.begin(), tail.end() - kKeep);
    }
    unsigned char At(long long index) const { // index within the last kKeep bytes
        return tail[tail.size() - static_cast<size_t>(size - index)];
    }
};

// What the rules say about the reply so far; chunkStart is where the last chunk began.
bool Expected(const QByteArray& command, const Reply& reply, long long chunkStart, bool before) {
    using arvo::link::ReplyRule;
    const auto expect = arvo::link::ExpectationFor(command);
    switch (expect.rule) {
    case ReplyRule::ExactCount:
        return reply.size == expect.count;
    case ReplyRule::Acknowledgement:
        return reply.size > 0 && reply.first == 'Z';
    case ReplyRule::AnyData:
        return before || reply.size > 0;
    case ReplyRule::EndOfDump: {
        long long last = reply.size - 1;
        while (last >= chunkStart && reply.At(last) != 0xFF)
            --last;
        if (last < chunkStart || last < 5)
            return false;
        for (long long i = last - 5; i <= last; ++i)
            if (reply.At(i) != 0xFF)
                return false;
        return true;
    }
    case ReplyRule::Never:
        return false;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Rig& rig = TheRig();
    const QByteArray command = kCommands[data[0] % std::size(kCommands)];
    rig.state.CurrentCommand = command;
    rig.state.ReplyCount = 0;
    rig.state.ReplyReceived = false;
    rig.state.ReplyOverflow = false;

    // The rest is chunks: a length byte below 255, then that many bytes. 255 followed by a
    // byte k is one long chunk of 0xFF bytes that brings the reply to k bytes short of the end
    // of the reply buffer, so that an input can reach its end; once per input is enough.
    constexpr int kBuffer = arvo::ProgramState::kReplyBufferSize;
    static const QByteArray longChunk(kBuffer, '\xFF');
    Reply reply;
    bool jumped = false;
    size_t i = 1;
    while (i < size) {
        QByteArray chunk;
        const uint8_t length = data[i++];
        if (length == 255 && !jumped && i < size) {
            jumped = true;
            const long long want = kBuffer - data[i++] - reply.size;
            if (want <= 0)
                continue;
            chunk = QByteArray::fromRawData(longChunk.constData(), static_cast<qsizetype>(want));
        } else {
            const size_t take = std::min<size_t>(length, size - i);
            chunk = QByteArray::fromRawData(reinterpret_cast<const char*>(data + i),
                                            static_cast<qsizetype>(take));
            i += take;
        }
        if (chunk.isEmpty())
            continue;
        const bool before = rig.state.ReplyReceived;
        const long long chunkStart = reply.size;
        rig.driver.ReceiveChunk(chunk);
        reply.Append(reinterpret_cast<const unsigned char*>(chunk.constData()),
                     static_cast<size_t>(chunk.size()));
        if (rig.state.ReplyCount > kBuffer ||
            rig.state.ReplyCount != std::min<long long>(reply.size, kBuffer))
            std::abort();
        if (reply.size > kBuffer) {
            if (!rig.state.ReplyOverflow)
                std::abort();
            // Once bytes were lost, only "any data" can still count as complete.
            if (rig.state.ReplyReceived &&
                arvo::link::ExpectationFor(command).rule != arvo::link::ReplyRule::AnyData)
                std::abort();
            continue;
        }
        if (rig.state.ReplyReceived != Expected(command, reply, chunkStart, before))
            std::abort();
        if (chunk.size() <= 255 &&
            !std::equal(chunk.begin(), chunk.end(), rig.state.ReplyBuffer.begin() + chunkStart,
                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
            std::abort();
    }
    rig.state.CurrentCommand.clear();
    return 0;
}
