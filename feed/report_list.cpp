#include "feed/report_list.h"

#include "feed/record_lines.h"
#include "platform/sound.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace feed {

ReportList::ReportList(RecordListModel::Kind kind, QWidget* parent)
    : QTableView(parent)
    , model_(kind)
{
    setModel(&model_);
    setItemDelegate(&delegate_);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    auto pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    auto* header = horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setSectionsClickable(kind == RecordListModel::Kind::History);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const auto& columns = model_.columns();
    for (int i = 0; i < columns.size(); ++i)
        header->resizeSection(i, columns[i].width);

    // QTableView repaints the whole list whenever the row count changes. New rows change only
    // themselves and the rows below them; a scroll to the last row then moves what is painted and
    // paints only what it uncovers. The first new row is known before the header counts it.
    connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int) {
                firstNewRow_ = firstNewRow_ < 0 ? first : std::min(firstNewRow_, first);
            });
    disconnect(verticalHeader(), &QHeaderView::sectionCountChanged, this, nullptr);
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, &ReportList::rowCountChanged);
}

void ReportList::rowCountChanged(int oldCount, int newCount)
{
    const int firstNew = std::exchange(firstNewRow_, -1);
    const int shownFrom = verticalHeader()->offset();
    updateGeometries();
    const int value = verticalScrollBar()->value();
    if (verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        verticalHeader()->setOffsetToSectionPosition(value);
    else
        verticalHeader()->setOffset(value);
    // At the end of the list the rows sit against its bottom edge; with more rows the same scroll
    // value puts the row at the top edge, so what is shown moves with it.
    if (const int moved = shownFrom - verticalHeader()->offset(); moved != 0)
        viewport()->scroll(0, moved);
    if (newCount > oldCount && firstNew >= 0 && firstNew < newCount) {
        // Below the last row there is only background, before and after.
        const int top = std::max(0, rowViewportPosition(firstNew));
        const int bottom = rowViewportPosition(newCount - 1) + rowHeight(newCount - 1);
        viewport()->update(0, top, viewport()->width(), bottom - top);
    } else {
        viewport()->update();
    }
}

ReportList::~ReportList() = default;

void AddRecordLine(ReportList& list, QStringView line) { list.rows().addRow(splitFields(line)); }

void AppendReply(ReportList& list, QStringView reply, platform::AlertSound& sound)
{
    // Nothing is painted while a reply is appended, so the rows reach the view together when the
    // batch ends (also on an exception): the list stands as if each row had been added and sorted
    // on its own, without one view update per row.
    struct RowBatch {
        RecordListModel& rows;
        explicit RowBatch(RecordListModel& model)
            : rows(model)
        {
            rows.beginRows();
        }
        ~RowBatch() { rows.endRows(); }
        Q_DISABLE_COPY_MOVE(RowBatch)
    };
    {
        RowBatch batch(list.rows());
        for (const auto& line : splitLines(reply)) {
            AddRecordLine(list, line);
            sound.PlayAlertSound();
        }
    }
    list.scrollToBottom();
}

} // namespace feed
