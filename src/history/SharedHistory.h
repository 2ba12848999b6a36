#pragma once

#include "history/HistoryReader.h"
#include "history/SharedServer.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>

namespace arvo::history {

class ChipHistory;

// How far this desk's chips have reached the shared history.
struct SharedStatus {
    bool configured = false;
    qint64 waiting = 0; // rows kept on this desk that the server does not have yet
    // Since when the server cannot be reached; invalid while it can.
    QDateTime unreachableSince;
    // Why the rows wait besides (a table of another shape, no rights, ...); empty when nothing
    // is wrong but the server's absence.
    QString problem;

    bool UpToDate() const {
        return configured && waiting == 0 && !unreachableSince.isValid() && problem.isEmpty();
    }
    // "Shared history: up to date", "Shared history: 12 chips waiting to be sent (server
    // unreachable since 14:05)"; empty without a server.
    QString Text() const;
};

// Sends every chip this desk keeps to the shared history on a server, on a thread of its own.
//
// The local history stays the first safe place: a session keeps its chips there as ever, and
// only then are they sent, off the window's thread, so that no session and no question waits
// for the network. Each row goes with a key no other row of any desk has (the local history's
// random id and the row's id in it), the server stores a row sent twice once, and the local
// history notes how far the server has committed only after it has: a crash, a kill or a lost
// connection at any moment loses nothing and duplicates nothing.
//
// After a failure it tries again after a pause growing from 1 s to 1 min, and at once when
// asked (SendNow).
class SharedHistory final : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstPauseMs = 1000;
    static constexpr int kLongestPauseMs = 60 * 1000;
    static constexpr int kBatchRows = 500;

    // Sends what history keeps; nothing until Configure gives a server.
    explicit SharedHistory(ChipHistory& history, QObject* parent = nullptr);
    // Stops sending (what was not sent waits in the local history) and waits for the thread.
    ~SharedHistory() override;

    // The server to send to, with its password; one without a host stops the sending.
    void Configure(const SharedServer& server);
    const SharedServer& Server() const { return server_; }
    // What the history window reads: the shared history once a server is set, else this
    // desk's own.
    HistorySource Source() const;
    // Tries again at once, after a failure or not.
    void SendNow();

    const SharedStatus& Status() const { return status_; }
    // The pauses between attempts after failures, for tests that cannot wait a minute.
    void SetPauses(int firstMs, int longestMs);

signals:
    // Status() changed.
    void statusChanged();
    // Rows came to the server, from this desk or, as far as the server tells, from another.
    void serverChanged();

private:
    class Worker;
    ChipHistory& history_;
    SharedServer server_;
    SharedStatus status_;
    QThread thread_;
    Worker* worker_;
};

} // namespace arvo::history
