#include "history/ChipHistoryModel.h"

#include "history/ChipHistory.h"

#include <algorithm>

namespace arvo::history {

namespace {

bool EndsWith(const std::vector<qint64>& all, const std::vector<qint64>& tail) {
    return tail.size() <= all.size() &&
           std::equal(tail.begin(), tail.end(),
                      all.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

bool StartsWith(const std::vector<qint64>& all, const std::vector<qint64>& head) {
    return head.size() <= all.size() && std::equal(head.begin(), head.end(), all.begin());
}

} // namespace

ChipHistoryModel::ChipHistoryModel(HistorySource source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)),
      columns_(static_cast<int>(ColumnTitles(source_).size())),
      selector_(source_, [this](const HistorySelector::Answer& answer) { Answered(answer); }),
      ids_(std::make_shared<const std::vector<qint64>>()) {
    Reload();
}

ChipHistoryModel::~ChipHistoryModel() = default;

void ChipHistoryModel::Reload() {
    Ask();
}

void ChipHistoryModel::SetFilter(const QString& filter) {
    if (filter == filter_)
        return;
    filter_ = filter;
    Ask();
}

void ChipHistoryModel::Ask() {
    selector_.Select(++asked_, filter_);
}

void ChipHistoryModel::ForgetPages() {
    pages_.clear();
    pageOrder_.clear();
}

void ChipHistoryModel::Answered(const HistorySelector::Answer& answer) {
    if (answer.generation != asked_)
        return;
    const std::vector<qint64>& now = *ids_;
    const std::vector<qint64>& next = *answer.ids;
    const bool sameFilter = answer.filter == shownFilter_;
    if (!answer.complete) {
        // The first rows of a new search, or of the window just opened, show at once; a
        // reload of the rows shown waits for the whole answer, which it merges.
        if (sameFilter && shownComplete_)
            return;
    } else {
        // A search's rows may come before the count of the history, which ends the answer.
        if (answer.totalRows >= 0) {
            answered_ = answer.generation;
            totalRows_ = answer.totalRows;
        }
        error_ = answer.error;
    }
    // A fresh connection: the history may have been set aside and started anew meanwhile (a
    // server's is never, and its connection is kept). It reads where the answer came from: a
    // server that did not answer the selector is not waited for here, on the window's thread.
    const bool keep = reader_ && answer.shared && reader_->Shared() && reader_->IsOpen();
    if (!keep && (answer.complete || !reader_ || answer.shared != shared_)) {
        reader_ = std::make_unique<HistoryReader>(answer.shared ? source_ : source_.Local());
        reader_->Open();
    }
    shared_ = answer.shared;
    serverError_ = answer.serverError;
    ForgetPages();
    if (sameFilter && next.size() > now.size() && EndsWith(next, now)) {
        // Rows kept since come in on top; the view keeps its place and its selection.
        beginInsertRows({}, 0, static_cast<int>(next.size() - now.size()) - 1);
        ids_ = answer.ids;
        endInsertRows();
    } else if (sameFilter && !shownComplete_ && next.size() > now.size() && StartsWith(next, now)) {
        // The rest of a search whose first rows are shown.
        beginInsertRows({}, static_cast<int>(now.size()), static_cast<int>(next.size()) - 1);
        ids_ = answer.ids;
        endInsertRows();
    } else if (!(sameFilter && next == now)) {
        beginResetModel();
        ids_ = answer.ids;
        endResetModel();
    } else if (!now.empty()) {
        // The same rows, whose texts may yet have changed (a history set aside and started
        // anew with the same ids).
        emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
    }
    shownFilter_ = answer.filter;
    shownComplete_ = answer.complete;
    emit changed();
}

int ChipHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_->size());
}

int ChipHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

const QStringList* ChipHistoryModel::Row(int row) const {
    if (!reader_)
        return nullptr;
    const int page = row / kPageRows;
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        if (pages_.size() >= static_cast<qsizetype>(kCachedPages)) {
            pages_.remove(pageOrder_.front());
            pageOrder_.pop_front();
        }
        const size_t first = static_cast<size_t>(page) * kPageRows;
        const size_t last = std::min(ids_->size(), first + kPageRows);
        const std::vector<qint64> wanted(ids_->begin() + static_cast<std::ptrdiff_t>(first),
                                         ids_->begin() + static_cast<std::ptrdiff_t>(last));
        QHash<qint64, QStringList> rows;
        reader_->FetchRows(wanted, &rows);
        it = pages_.insert(page, rows);
        pageOrder_.push_back(page);
    }
    auto found = it->constFind((*ids_)[static_cast<size_t>(row)]);
    return found == it->constEnd() ? nullptr : &found.value();
}

QVariant ChipHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != kSightingsRole))
        return {};
    const QStringList* row = Row(index.row());
    // The last text of a row is its key for SeenBefore.
    if (row == nullptr || index.column() >= columns_ || row->size() <= columns_)
        return {};
    if (role == Qt::DisplayRole)
        return row->at(index.column());
    // Asked for only as the pointer rests on a row: a look-up in the chip's own index.
    const QString seen = SightingsText(reader_->SeenBefore(row->at(0), row->at(columns_)));
    if (role == kSightingsRole)
        return seen;
    // The tooltip shows a text the column is too narrow for, and whether the chip was here
    // before.
    return seen.isEmpty() ? row->at(index.column()) : row->at(index.column()) + u'\n' + seen;
}

QVariant ChipHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    const QStringList titles = ColumnTitles(source_);
    return section >= 0 && section < titles.size() ? QVariant(titles[section]) : QVariant();
}

} // namespace arvo::history
