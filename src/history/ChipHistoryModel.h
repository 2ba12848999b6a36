#pragma once

#include "history/HistoryReader.h"
#include "history/HistorySelector.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

namespace arvo::history {

// The chip history as a table, newest session first, filtered by chip text. It holds only the
// ids of the rows shown; the texts are read a page at a time as the view asks for them, so a
// history of any size costs little memory. The ids are selected on a thread of their own
// (HistorySelector): a search or a reload never holds up the window, and the table changes
// when the answer comes (changed()).
class ChipHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 256;
    static constexpr size_t kCachedPages = 32;
    // The tooltip of a row names how often its chip was seen before, from this role.
    static constexpr int kSightingsRole = Qt::UserRole + 1;

    explicit ChipHistoryModel(HistorySource source, QObject* parent = nullptr);
    ~ChipHistoryModel() override;

    // Shows the rows whose chip text contains filter (in any case); all rows when empty.
    void SetFilter(const QString& filter);
    // The filter asked for last (the rows shown follow once selected).
    QString Filter() const { return filter_; }
    // Reads the history again, for example after a session added rows.
    void Reload();
    // True while an answer to the last question is still to come.
    bool Busy() const { return answered_ != asked_; }

    // The rows in the history, whatever the filter.
    qint64 TotalRows() const { return totalRows_; }
    // Why the history could not be read; empty when all is well (also when there is none).
    QString Error() const { return error_; }
    // The rows shown come from the server's shared history; false when from this desk's own.
    bool Shared() const { return shared_; }
    // Why the server's shared history is not shown, though a server is set.
    QString ServerError() const { return serverError_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // The rows shown, their number or the total changed.
    void changed();

private:
    void Ask();
    void Answered(const HistorySelector::Answer& answer);
    void ForgetPages();
    const QStringList* Row(int row) const;

    HistorySource source_;
    int columns_;
    std::unique_ptr<HistoryReader> reader_; // reads the rows shown, on the window's thread
    HistorySelector selector_;
    QString filter_;
    QString shownFilter_;
    bool shownComplete_ = false;
    quint64 asked_ = 0;
    quint64 answered_ = 0;
    QString error_;
    bool shared_ = false;
    QString serverError_;
    std::shared_ptr<const std::vector<qint64>> ids_;
    qint64 totalRows_ = 0;
    mutable QHash<int, QHash<qint64, QStringList>> pages_;
    mutable std::deque<int> pageOrder_; // oldest first, for eviction
};

} // namespace arvo::history
