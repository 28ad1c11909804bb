#include "feed/report_list.h"

#include "feed/record_lines.h"
#include "platform/sound.h"

#include <QHeaderView>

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
