#pragma once

#include "feed/record_list_model.h"
#include "feed/row_text_delegate.h"

#include <QTableView>

namespace platform {
class AlertSound;
}

namespace feed {

// A report list of the main window: one line per row under a header, grid lines, whole-row
// selection, read-only, black text on white. The history list's header is clickable and sorts.
class ReportList final : public QTableView {
    Q_OBJECT

public:
    explicit ReportList(RecordListModel::Kind kind, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ReportList)
    ~ReportList() override;

    RecordListModel& rows() { return model_; }
    const RecordListModel& rows() const { return model_; }

private:
    // Follows a change of the row count as QTableView does, but repaints only from the first row
    // that changed down, instead of the whole list.
    void rowCountChanged(int oldCount, int newCount);

    RecordListModel model_;
    int firstNewRow_ = -1; // the first row inserted since the last change of the row count, if any
    RowTextDelegate delegate_;
};

// Appends one row made of the fields of `line`.
void AddRecordLine(ReportList& list, QStringView line);

// One row and one alert sound per line of `reply`, then an immediate repaint and a scroll to the
// last row. Selection and focus stay as they are.
void AppendReply(ReportList& list, QStringView reply, platform::AlertSound& sound);

} // namespace feed
