#pragma once

#include "feed/history_order.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace feed {

// The rows of one report list of the main window. The alert list keeps arrival order; the history
// list keeps itself sorted under its HistoryOrder: each added row goes to its sorted place, and
// the whole list is in the order a full sort under the current state gives after every row.
// Rows keep all their fields, also those beyond the last column.
class RecordListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Kind { Alerts, History };
    struct Column {
        QString caption;
        int width;
    };

    static QList<Column> alertColumns();
    static QList<Column> historyColumns();

    explicit RecordListModel(Kind kind, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(RecordListModel)
    ~RecordListModel() override;

    Kind kind() const { return kind_; }
    const QList<Column>& columns() const { return columns_; }

    // Adds one row made of `fields` (caption first): at the end of the alert list, at its
    // sorted place in the history list.
    void addRow(QStringList fields);
    void clear();
    const QStringList& rowFields(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // Rows added between beginRows() and endRows() (which nest) are published together at the
    // last endRows(): the list then stands exactly as if each row had been added on its own, but
    // the views are told once per run of adjacent new rows instead of once per row.
    void beginRows() { ++batchDepth_; }
    void endRows();

    // A click on the header of `column`: sorts the history list by that column in the current
    // direction, then flips the direction. The alert list ignores header clicks.
    void columnClicked(int column);
    const HistoryOrder& order() const { return order_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void sortAll();
    void publishPending();
    bool less(const QStringList& a, const QStringList& b) const { return order_.compare(a, b) < 0; }
    // Fewer than two rows stand in every order.
    bool inEveryOrder() const { return rows_.size() < 2; }

    Kind kind_;
    QList<Column> columns_;
    std::vector<QStringList> rows_;
    std::vector<QStringList> pending_;
    int batchDepth_ = 0;
    HistoryOrder order_;
    // False after a header click: the rows stand in the clicked order while the state already
    // points the other way, so the next added row first re-sorts the whole list.
    bool rowsFollowOrder_ = true;
};

} // namespace feed
