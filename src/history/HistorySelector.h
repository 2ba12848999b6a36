#pragma once

#include "history/HistoryReader.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace arvo::history {

// Selects the rows of a chip history on a thread of its own, so that a search through a
// million rows never holds up the window: the window asks, goes on, and is answered later on
// its own thread. A newer question makes an older one worthless; it is cut short.
class HistorySelector final : public QObject {
    Q_OBJECT
public:
    struct Answer {
        quint64 generation = 0;
        // The first rows come on their own, so the window can show them at once; the rest
        // follow with complete set.
        bool complete = false;
        QString filter;
        std::shared_ptr<const std::vector<qint64>> ids;
        // In the history, whatever the filter; known once complete, and -1 in a complete answer
        // to a search that the count still follows.
        qint64 totalRows = 0;
        QString error;
        // Read from the server's shared history; false when from this desk's own.
        bool shared = false;
        // Why the server was not read, though one is set.
        QString serverError;
    };
    using Answered = std::function<void(const Answer&)>;

    // answered is called on the thread that made this object.
    HistorySelector(HistorySource source, Answered answered, QObject* parent = nullptr);
    // Cuts short what runs and waits for its thread.
    ~HistorySelector() override;

    // The ids of the rows whose chip contains filter, in the window's order.
    void Select(quint64 generation, const QString& filter);

private:
    class Worker;
    const HistorySource source_;
    Answered answered_;
    std::atomic<quint64> latest_{0};
    QThread thread_;
    Worker* worker_;
};

} // namespace arvo::history
