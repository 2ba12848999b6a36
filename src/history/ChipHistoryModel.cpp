#include "history/ChipHistoryModel.h"

#include "history/ChipHistory.h"

namespace arvo::history {

ChipHistoryModel::ChipHistoryModel(QString databasePath, QObject* parent)
    : QAbstractTableModel(parent), databasePath_(std::move(databasePath)) {
    Reload();
}

ChipHistoryModel::~ChipHistoryModel() = default;

void ChipHistoryModel::Reload() {
    beginResetModel();
    // A fresh connection: the history may have been set aside and started anew meanwhile.
    reader_ = std::make_unique<HistoryReader>(databasePath_);
    totalRows_ = reader_->Open() ? reader_->CountRows() : 0;
    Select();
    endResetModel();
}

void ChipHistoryModel::SetFilter(const QString& filter) {
    if (filter == filter_)
        return;
    beginResetModel();
    filter_ = filter;
    Select();
    endResetModel();
}

void ChipHistoryModel::Select() {
    pages_.clear();
    pageOrder_.clear();
    ids_.clear();
    if (reader_->IsOpen())
        reader_->SelectIds(filter_, &ids_);
    error_ = reader_->Error();
}

int ChipHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int ChipHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ColumnTitles().size());
}

const QStringList* ChipHistoryModel::Row(int row) const {
    const int page = row / kPageRows;
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        if (pages_.size() >= static_cast<qsizetype>(kCachedPages)) {
            pages_.remove(pageOrder_.front());
            pageOrder_.pop_front();
        }
        const size_t first = static_cast<size_t>(page) * kPageRows;
        const size_t last = std::min(ids_.size(), first + kPageRows);
        const std::vector<qint64> wanted(ids_.begin() + static_cast<std::ptrdiff_t>(first),
                                         ids_.begin() + static_cast<std::ptrdiff_t>(last));
        QHash<qint64, QStringList> rows;
        reader_->FetchRows(wanted, &rows);
        it = pages_.insert(page, rows);
        pageOrder_.push_back(page);
    }
    auto found = it->constFind(ids_[static_cast<size_t>(row)]);
    return found == it->constEnd() ? nullptr : &found.value();
}

QVariant ChipHistoryModel::data(const QModelIndex& index, int role) const {
    // The tooltip shows a text the column is too narrow for.
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QStringList* row = Row(index.row());
    if (row == nullptr || index.column() >= row->size())
        return {};
    return row->at(index.column());
}

QVariant ChipHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    const QStringList titles = ColumnTitles();
    return section >= 0 && section < titles.size() ? QVariant(titles[section]) : QVariant();
}

} // namespace arvo::history
