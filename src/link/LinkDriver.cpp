#include "link/LinkDriver.h"

#include "link/Protocol.h"

#include <algorithm>
#include <cstring>

namespace arvo::link {

LinkDriver::LinkDriver(ProgramState& state, SerialControl& MSComm1, Clock& clock, QObject* parent)
    : QObject(parent), state_(state), MSComm1_(MSComm1), clock_(clock) {
    connect(&MSComm1_, &SerialControl::OnComm, this, &LinkDriver::MSComm1_OnComm);
}

bool LinkDriver::SendCommand(const QByteArray& command) {
    const int limitMs = LimitMsFor(command);
    // Nothing reads the port during a blocking pause: bytes that came meanwhile belong to no
    // command and must not be counted into this one.
    if (stream_)
        HandOverInput();
    else
        MSComm1_.DiscardInput();
    state_.CurrentCommand = command;
    state_.ReplyCount = 0;
    state_.ReplyReceived = false;
    state_.ReplyOverflow = false;

    // Whatever ends the command, a fault of the port included, the link goes idle again so
    // that stray bytes are dropped rather than counted into a command nobody waits for.
    struct Idle {
        ProgramState& s;
        ~Idle() { s.CurrentCommand.clear(); }
    } idle{state_};

    MSComm1_.Output(Frame(command));
    const qint64 start = clock_.NowMs();
    // A port that closes under the wait (the scanner was pulled) can deliver nothing more.
    clock_.PumpUntil(start + limitMs,
                     [this] { return state_.ReplyReceived || !MSComm1_.IsOpen(); });

    if (state_.ReplyReceived)
        return false;
    return MissingReplyFails(command);
}

void LinkDriver::AwaitQuietLine(int quietMs, int limitMs) {
    const qint64 limit = clock_.NowMs() + limitMs;
    for (;;) {
        const quint64 before = droppedBytes_;
        const qint64 quietUntil = std::min(clock_.NowMs() + quietMs, limit);
        clock_.PumpUntil(quietUntil,
                         [this, before] { return droppedBytes_ != before || !MSComm1_.IsOpen(); });
        if (droppedBytes_ == before || !MSComm1_.IsOpen() || clock_.NowMs() >= limit)
            return;
    }
}

void LinkDriver::SetKeyboardStream(KeyboardStream stream) {
    stream_ = std::move(stream);
}

void LinkDriver::HandOverInput() {
    if (!stream_ || !MSComm1_.IsOpen())
        return;
    ReceiveChunk(MSComm1_.Input());
}

void LinkDriver::MSComm1_OnComm(int commEvent) {
    if (commEvent != SerialControl::kCommEventReceive)
        return;
    ReceiveChunk(MSComm1_.Input());
}

void LinkDriver::ReceiveChunk(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    if (stream_) {
        // Only an acknowledgement belongs to the commands; a scanner in keyboard mode sends
        // digits, hexadecimal capitals, '*', CR and NUL, never a 'Z'. One that comes late, after
        // its command gave up waiting, is dropped rather than typed.
        QByteArray stream = chunk;
        stream.removeIf([](char c) { return c == kAcknowledgement; });
        if (stream.size() != chunk.size() && !state_.CurrentCommand.isEmpty() &&
            !state_.ReplyReceived) {
            state_.ReplyBuffer[static_cast<size_t>(state_.ReplyCount)] =
                static_cast<unsigned char>(kAcknowledgement);
            ++state_.ReplyCount;
            state_.ReplyReceived = true;
        }
        if (!stream.isEmpty())
            stream_(stream);
        return;
    }
    if (state_.CurrentCommand.isEmpty()) {
        droppedBytes_ += static_cast<quint64>(chunk.size());
        return;
    }

    const int start = state_.ReplyCount;
    const int room = ProgramState::kReplyBufferSize - start;
    const int stored = std::min(room, static_cast<int>(chunk.size()));
    if (stored > 0) {
        std::memcpy(state_.ReplyBuffer.data() + start, chunk.constData(),
                    static_cast<size_t>(stored));
        state_.ReplyCount += stored;
    }
    if (stored < chunk.size())
        state_.ReplyOverflow = true;
    Evaluate(start, stored);
}

void LinkDriver::Evaluate(int chunkStart, int chunkLength) {
    const ReplyExpectation expect = ExpectationFor(state_.CurrentCommand);
    if (expect.rule == ReplyRule::AnyData) {
        if (state_.ReplyCount > 0)
            state_.ReplyReceived = true;
        return;
    }
    if (expect.rule == ReplyRule::Never)
        return;

    state_.ReplyReceived = false;
    // Bytes past the end of the buffer were dropped: what is left is not the reply.
    if (state_.ReplyOverflow)
        return;
    const unsigned char* buffer = state_.ReplyBuffer.data();
    switch (expect.rule) {
    case ReplyRule::ExactCount:
        state_.ReplyReceived = state_.ReplyCount == expect.count;
        break;
    case ReplyRule::Acknowledgement:
        state_.ReplyReceived = state_.ReplyCount > 0 && buffer[0] == kAcknowledgement;
        break;
    case ReplyRule::EndOfDump: {
        // Only this chunk is searched, from its end, so a long dump costs one pass in all.
        int last = chunkStart + chunkLength - 1;
        while (last >= chunkStart && buffer[last] != kDumpEndByte)
            --last;
        if (last < chunkStart || last < kDumpEndLength - 1)
            break;
        bool marker = true;
        for (int i = last - kDumpEndLength + 1; i <= last; ++i)
            marker = marker && buffer[i] == kDumpEndByte;
        state_.ReplyReceived = marker;
        break;
    }
    case ReplyRule::AnyData:
    case ReplyRule::Never:
        break;
    }
}

} // namespace arvo::link
