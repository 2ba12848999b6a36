// Processor time of the receive handler over a 2,000,000-byte read-out fed in chunks of
// 1, 64 and 4,096 bytes. The end-of-dump rule looks only at each new chunk, so the cost must
// grow with the dump, not with the dump times the number of chunks.
#include "BenchSupport.h"
#include "link/LinkDriver.h"
#include "platform/SerialControl.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/QtSerialControl.h"
#include "platform/qt/SystemClock.h"

#include <QCoreApplication>
#include <cstdio>
#include <ctime>

using namespace arvo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LinuxPortDirectory directory(QStringLiteral("/nonexistent"));
    QtSerialControl port(directory, true);
    SystemClock clock;
    ProgramState state;
    link::LinkDriver driver(state, port, clock);

    constexpr int kDumpBytes = 2'000'000;
    // Records whose bytes include 0xFF, as real hex-code records do, then the end marker.
    QByteArray dump(kDumpBytes, '\0');
    for (int i = 0; i < kDumpBytes - 6; ++i)
        dump[i] = static_cast<char>((i % 6 == 5) ? 0xFF : i & 0x7F);
    for (int i = kDumpBytes - 6; i < kDumpBytes; ++i)
        dump[i] = static_cast<char>(0xFF);

    std::printf("%-28s %12s %12s\n", "receive handler, 2 MB dump", "cpu ms", "complete");
    for (int chunkSize : {1, 64, 4096}) {
        std::vector<QByteArray> chunks;
        for (int at = 0; at < kDumpBytes; at += chunkSize)
            chunks.push_back(dump.mid(at, chunkSize));
        double best = 1e18;
        bool complete = false;
        for (int round = 0; round < 5; ++round) {
            state.CurrentCommand = "SC";
            state.ReplyCount = 0;
            state.ReplyReceived = false;
            state.ReplyOverflow = false;
            const double start = bench::CpuMs();
            for (const QByteArray& chunk : chunks)
                driver.ReceiveChunk(chunk);
            best = std::min(best, bench::CpuMs() - start);
            complete = state.ReplyReceived && state.ReplyCount == kDumpBytes;
        }
        std::printf("chunks of %-18d %12.2f %12s\n", chunkSize, best, complete ? "yes" : "NO");
    }
    return 0;
}
