/*
 * Runs HistoryReader selections on a private thread. Select stores the newest generation in
 * latest_ and queues Worker::Run, which opens a fresh reader, selects ids and posts each Answer
 * back to the owner's thread through Send. Run compares latest_ with its own generation before it
 * starts, between batches and before answering, so a newer question cuts an older one short. A
 * search can send up to three answers: the first batch, then the complete ids with totalRows -1,
 * then the same ids with the count. The destructor sets latest_ to the largest value, so any
 * running selection goes stale before the thread is joined.
 */
#include "history/HistorySelector.h"

#include "history/HistoryReader.h"

#include <limits>

namespace arvo::history {

class HistorySelector::Worker final : public QObject {
public:
    explicit Worker(HistorySelector& owner) : owner_(owner) {}

    void Run(quint64 generation, const QString& filter) {
        const auto stale = [&] {
            return owner_.latest_.load() != generation;
        };
        if (stale())
            return;
        Answer answer;
        answer.generation = generation;
        answer.filter = filter;
        // A connection per question: the history may have been set aside and started anew
        // since the last one.
        HistoryReader reader(owner_.source_);
        auto ids = std::make_shared<std::vector<qint64>>();
        const bool opened = reader.Open();
        answer.shared = reader.Shared();
        answer.serverError = reader.ServerError();
        if (opened) {
            bool firstSent = false;
            // SelectIds calls this after each kKeepGoingRows ids; returning false stops the
            // selection once a newer generation has been asked for.
            reader.SelectIds(filter, ids.get(), [&](const std::vector<qint64>& sofar) {
                if (stale())
                    return false;
                if (!firstSent) {
                    firstSent = true;
                    // A copy of the answer so far, so the first batch carries shared and
                    // serverError while complete stays false.
                    Answer first = answer;
                    first.ids = std::make_shared<const std::vector<qint64>>(sofar);
                    Send(first);
                }
                return true;
            });
            if (stale())
                return;
            if (filter.isEmpty()) {
                // With no filter every row was selected, so the number of ids is the total and no
                // separate count is needed.
                answer.totalRows = static_cast<qint64>(ids->size());
            } else {
                // The rows found show before the history is counted, which takes a while on a
                // large one; the count follows with the same rows.
                Answer found = answer;
                found.complete = true;
                found.ids = ids;
                found.totalRows = -1;
                found.error = reader.Error();
                Send(found);
                answer.totalRows = reader.CountRows();
                if (stale())
                    return;
            }
        }
        answer.error = reader.Error();
        answer.complete = true;
        answer.ids = std::move(ids);
        Send(answer);
    }

private:
    void Send(const Answer& answer) {
        HistorySelector* owner = &owner_;
        // Queued to the owner's thread; dropped if the owner is gone by then.
        QMetaObject::invokeMethod(
            owner, [owner, answer] { owner->answered_(answer); }, Qt::QueuedConnection);
    }

    HistorySelector& owner_;
};

HistorySelector::HistorySelector(HistorySource source, Answered answered, QObject* parent)
    : QObject(parent), source_(std::move(source)), answered_(std::move(answered)),
      worker_(new Worker(*this)) {
    thread_.setObjectName(QStringLiteral("history selector"));
    worker_->moveToThread(&thread_);
    // The worker has no parent, so it is deleted once the thread finishes.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

HistorySelector::~HistorySelector() {
    latest_ = std::numeric_limits<quint64>::max();
    thread_.quit();
    thread_.wait();
}

void HistorySelector::Select(quint64 generation, const QString& filter) {
    latest_ = generation;
    QMetaObject::invokeMethod(
        worker_, [this, generation, filter] { worker_->Run(generation, filter); },
        Qt::QueuedConnection);
}

} // namespace arvo::history
