/*
 * Table model for one report list. addRow puts each row into a pending buffer, and publishPending
 * moves the buffer into the rows. The alert list appends the rows; the history list merges them at
 * their sorted places and tells views once per run of adjacent new rows. beginRows and endRows
 * raise and lower a depth that holds publishing back until it returns to zero. Header clicks sort
 * all rows through sortAll, which moves persistent indexes along. rowsFollowOrder_ notes when the
 * stored order and the flipped direction disagree, so the next publish sorts everything first.
 */
#include "feed/record_list_model.h"

#include "feed/row_colours.h"

#include <QColor>

#include <algorithm>
#include <numeric>

namespace feed {
namespace {
constexpr int kTimeColumnWidth = 130; // the date or time column that leads both lists
constexpr int kFieldColumnWidth = 70; // most columns of a trade
} // namespace

QList<RecordListModel::Column> RecordListModel::alertColumns()
{
    return {{QStringLiteral("日期"), kTimeColumnWidth}, {QStringLiteral("提示信息"), 600}};
}

QList<RecordListModel::Column> RecordListModel::historyColumns()
{
    return {{QStringLiteral("成交时间"), kTimeColumnWidth},
            {QStringLiteral("证券代码"), kFieldColumnWidth},
            {QStringLiteral("证券名称"), kFieldColumnWidth},
            {QStringLiteral("操作"), 50},
            {QStringLiteral("成交数量"), kFieldColumnWidth},
            {QStringLiteral("持股数量"), kFieldColumnWidth},
            {QStringLiteral("成交均价"), kFieldColumnWidth},
            {QStringLiteral("成交金额"), 90},
            {QStringLiteral("交易市场"), 80}};
}

RecordListModel::RecordListModel(Kind kind, QObject* parent)
    : QAbstractTableModel(parent)
    , kind_(kind)
    , columns_(kind == Kind::Alerts ? alertColumns() : historyColumns())
{}

RecordListModel::~RecordListModel() = default;

void RecordListModel::addRow(QStringList fields)
{
    // With no batch open, each row is published at once.
    pending_.push_back(std::move(fields));
    if (batchDepth_ == 0)
        publishPending();
}

void RecordListModel::endRows()
{
    // An endRows without a matching beginRows does nothing, so the depth never goes below zero.
    if (batchDepth_ > 0 && --batchDepth_ == 0)
        publishPending();
}

void RecordListModel::publishPending()
{
    if (pending_.empty())
        return;
    // The buffer is emptied before any insert notification goes out.
    auto incoming = std::move(pending_);
    pending_.clear();
    const bool sorted = kind_ == Kind::History;
    if (sorted) {
        // After a header click the rows stand in the old direction's order. Sorting them under the
        // flipped state first keeps the upper_bound merge below valid, since it needs rows sorted
        // under less().
        if (!rowsFollowOrder_)
            sortAll();
        rowsFollowOrder_ = true;
        // A stable sort keeps arrival order among equal new rows, as adding them one at a time
        // would.
        std::stable_sort(incoming.begin(), incoming.end(),
                         [this](const QStringList& a, const QStringList& b) { return less(a, b); });
    }
    // Each new row goes after the rows already there that compare equal to it, and after the new
    // rows that came before it: a merge that keeps existing rows first on ties. Runs of new rows
    // that end up adjacent are inserted together, left to right, each at its final place.
    std::size_t next = 0;
    std::size_t position = 0;
    while (next < incoming.size()) {
        const auto lessThanRow = [this](const QStringList& a, const QStringList& b) { return less(a, b); };
        // The search starts where the last run ended, because sorted new rows never go before it.
        // Example: rows [a, c] and new rows [b, b, d] put both b at 1, giving [a, b, b, c]; the
        // search for d then starts at 3 and puts d at the end.
        position = sorted ? std::size_t(std::upper_bound(rows_.begin() + std::ptrdiff_t(position),
                                                         rows_.end(), incoming[next], lessThanRow) -
                                        rows_.begin())
                          : rows_.size();
        auto end = next + 1;
        // The run grows while the next new row sorts strictly before the existing row at
        // `position`, so ties go after existing rows. At the end of the list, or in the alert
        // list, all remaining rows join the run.
        while (end < incoming.size() &&
               (position == rows_.size() || !sorted || less(incoming[end], rows_[position])))
            ++end;
        const auto count = end - next;
        // The range is inclusive: count rows at position p span p to p + count - 1.
        beginInsertRows({}, int(position), int(position + count - 1));
        rows_.insert(rows_.begin() + std::ptrdiff_t(position),
                     std::make_move_iterator(incoming.begin() + std::ptrdiff_t(next)),
                     std::make_move_iterator(incoming.begin() + std::ptrdiff_t(end)));
        endInsertRows();
        position += count;
        next = end;
    }
}

void RecordListModel::clear()
{
    beginResetModel();
    rows_.clear();
    pending_.clear();
    // An empty list stands in every order, so no re-sort is owed.
    rowsFollowOrder_ = true;
    endResetModel();
}

void RecordListModel::columnClicked(int column)
{
    if (kind_ != Kind::History)
        return;
    order_.ColumnToSort = column;
    sortAll();
    // The direction flips only after the sort, so a click sorts in the direction that stood before
    // it.
    order_.sortFlag =
        order_.sortFlag == HistoryOrder::kAscending ? HistoryOrder::kDescending : HistoryOrder::kAscending;
    // With fewer than two rows the flip cannot leave them out of order.
    rowsFollowOrder_ = inEveryOrder();
}

void RecordListModel::sortAll()
{
    // Sorting fewer than two rows changes nothing, so no layout signals are sent.
    if (inEveryOrder())
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Indexes are sorted instead of rows, so newRowOf can map each old row to its new place for
    // the persistent indexes.
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return less(rows_[std::size_t(a)], rows_[std::size_t(b)]); });
    std::vector<QStringList> sortedRows;
    sortedRows.reserve(rows_.size());
    std::vector<int> newRowOf(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        sortedRows.push_back(std::move(rows_[std::size_t(order[i])]));
        newRowOf[std::size_t(order[i])] = int(i);
    }
    rows_ = std::move(sortedRows);
    const auto persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    // Each persistent index, such as a selection, moves to its row's new place in the same column.
    for (const auto& index : persistent)
        moved.append(this->index(newRowOf[std::size_t(index.row())], index.column()));
    changePersistentIndexList(persistent, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int RecordListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid indexes and indexes that have a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& fields = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // A row may have fewer fields than there are columns, and the missing cells show empty;
        // fields beyond the last column are kept but never shown.
        return index.column() < fields.size() ? fields[index.column()] : QString();
    case Qt::ForegroundRole: {
        // Decided afresh at every paint from the row's current texts.
        const auto colour = kind_ == Kind::History ? historyRowColour(fields) : alertRowColour(fields);
        if (colour == RowColour::Buy)
            return QColor(255, 0, 0);
        if (colour == RowColour::Sell)
            return QColor(0, 0, 255);
        return {};
    }
    default:
        return {};
    }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal sections within the column list have captions; everything else gets an empty
    // value.
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return {};
    if (role == Qt::DisplayRole)
        return columns_[section].caption;
    return {};
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace feed
