/*
 * Drives ReportList, the table that shows reply rows, through feed::AppendReply. It covers the
 * layout per list kind, one row and one sound per reply line, scrolling with the selection kept,
 * how little is repainted on an append, and header clicks that reorder history rows. Every case
 * builds its own list from a RecordListModel::Kind and a fresh testsupport::CountingSound, so row
 * and sound counts start at zero. The paint checks watch the viewport through PaintedAreas and
 * grab the real screen with onScreen, so they need a shown, exposed window.
 */
#include "feed/report_list.h"
#include "tests/support/recording_seams.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;
using feed::RecordListModel;
using feed::ReportList;

namespace {

// The areas of a widget painted since it was watched.
struct PaintedAreas : QObject {
    // Filtering on the widget itself routes every event the widget gets, paint events included,
    // through eventFilter first.
    explicit PaintedAreas(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the widget still paint; the filter only records the region.
        return false;
    }
    QRegion painted;
};

// What the window shows on the screen, as the platform holds it.
QImage onScreen(QWidget& widget)
{
    // The wait lets pending paints run and reach the screen before the grab, and grabbing by
    // window id reads what the platform shows rather than rendering the widget again.
    QTest::qWait(50); // painted and flushed
    return widget.screen()->grabWindow(widget.winId()).toImage();
}

} // namespace

class TestReportList final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layout_data()
    {
        QTest::addColumn<RecordListModel::Kind>("kind");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<bool>("clickable");
        // Alert lists have two columns with fixed widths and a header that ignores clicks; history
        // lists have nine columns with a clickable header.
        QTest::newRow("alert list") << RecordListModel::Kind::Alerts << QStringList{u"日期"_s, u"提示信息"_s}
                                    << QList<int>{130, 600} << false;
        QTest::newRow("history list")
            << RecordListModel::Kind::History
            << QStringList{u"成交时间"_s, u"证券代码"_s, u"证券名称"_s, u"操作"_s,    u"成交数量"_s,
                           u"持股数量"_s, u"成交均价"_s, u"成交金额"_s, u"交易市场"_s}
            << QList<int>{130, 70, 70, 50, 70, 70, 70, 90, 80} << true;
    }
    void layout()
    {
        QFETCH(RecordListModel::Kind, kind);
        QFETCH(QStringList, captions);
        QFETCH(QList<int>, widths);
        QFETCH(bool, clickable);
        ReportList list(kind);
        QCOMPARE(list.model()->columnCount(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(list.model()->headerData(i, Qt::Horizontal).toString(), captions[i]);
            QCOMPARE(list.horizontalHeader()->sectionSize(i), widths[i]);
        }
        QCOMPARE(list.horizontalHeader()->sectionsClickable(), clickable);
        QVERIFY(list.showGrid());
        QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list.editTriggers(), QAbstractItemView::NoEditTriggers);
        // Built-in sorting stays off; history rows are reordered through rows().columnClicked,
        // which historyHeaderClickSorts wires up by hand.
        QVERIFY(!list.isSortingEnabled());
    }

    // One row and one sound request per line; the list ends scrolled to its last row with the
    // selection as it was.
    void appendReplyAddsRowsWithSoundsAndShowsLastRow()
    {
        ReportList list(RecordListModel::Kind::Alerts);
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        testsupport::CountingSound sound;

        QString reply;
        for (int i = 0; i < 60; ++i)
            reply += u"2026-12-1%1|提示 %2\r\n"_s.arg(i % 10).arg(i);
        // A single first row is selected and scrolled into view before the large reply, so the
        // checks below show that appending moves the view but leaves the selection.
        feed::AppendReply(list, u"first|row"_s, sound);
        list.selectRow(0);
        list.scrollToTop();
        feed::AppendReply(list, reply, sound);

        // One row from the first reply plus sixty from the second gives 61 rows and 61 sounds; row
        // 60 holds the reply's last line, numbered 59.
        QCOMPARE(sound.plays, 61);
        QCOMPARE(list.model()->rowCount(), 61);
        QCOMPARE(list.model()->index(60, 1).data().toString(), u"提示 59"_s);
        QCOMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        // A maximum above zero proves that the 200 px list overflowed, so being at the maximum
        // really means a scroll took place.
        QVERIFY(list.verticalScrollBar()->maximum() > 0);
        QCOMPARE(list.selectionModel()->selectedRows(), QModelIndexList{list.model()->index(0, 0)});
    }

    // Rows added to a shown list paint only themselves, the rows they push down, and what the scroll
    // to the last row uncovers; the list then looks exactly as after a full repaint.
    void appendPaintsOnlyWhatChanged_data()
    {
        QTest::addColumn<RecordListModel::Kind>("kind");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("added");
        QTest::addColumn<int>("paintedRows"); // at most
        QString many;
        for (int i = 0; i < 100; ++i)
            many += u"2026-12-12|提示 %1\n"_s.arg(i);
        QTest::newRow("alert list with room left")
            << RecordListModel::Kind::Alerts << u"a|1\nb|2\nc|3"_s << u"d|买入"_s << 1;
        QTest::newRow("full alert list scrolls") << RecordListModel::Kind::Alerts << many << u"d|卖出"_s << 1;
        QTest::newRow("three alerts at once")
            << RecordListModel::Kind::Alerts << u"a|1"_s << u"b|2\nc|3\nd|4"_s << 3;
        // The new history row is sorted between the rows starting t3 and t5, so it repaints itself
        // and the two rows it pushes down, three rows in all.
        QTest::newRow("history row sorted in the middle")
            << RecordListModel::Kind::History << u"t1|a\nt3|b\nt5|c\nt7|d"_s << u"t4|买入"_s << 3;
        QTest::newRow("first row") << RecordListModel::Kind::Alerts << QString() << u"a|1"_s << 1;
    }
    void appendPaintsOnlyWhatChanged()
    {
        QFETCH(RecordListModel::Kind, kind);
        QFETCH(QString, before);
        QFETCH(QString, added);
        QFETCH(int, paintedRows);
        ReportList list(kind);
        list.resize(788, 480);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        testsupport::CountingSound sound;
        if (!before.isEmpty())
            feed::AppendReply(list, before, sound);
        // Grabbing here waits out the paints of the earlier rows, so the watcher installed next
        // records only what the append paints.
        onScreen(list);

        PaintedAreas areas(*list.viewport());
        feed::AppendReply(list, added, sound);
        const auto afterAppend = onScreen(list);
        const auto bounds = areas.painted.boundingRect();
        // A non-empty region proves that the append painted at all, and the height bound proves
        // that it did not repaint the whole viewport.
        QVERIFY2(!areas.painted.isEmpty() && bounds.height() <= paintedRows * list.rowHeight(0),
                 qPrintable(u"painted %1 px high"_s.arg(bounds.height())));

        // A forced full repaint must look the same as the partial one, which shows that the areas
        // the append left alone were already right.
        list.viewport()->repaint();
        QCOMPARE(afterAppend, onScreen(list));
    }

    void appendReplyEdgeCases_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::newRow("one line without separator") << u"只有一段"_s << QList<QStringList>{{u"只有一段"_s}};
        QTest::newRow("final break adds no row") << u"a|b\r\n"_s << QList<QStringList>{{u"a"_s, u"b"_s}};
        // The empty middle line becomes a row with no fields and still plays a sound.
        QTest::newRow("empty line in the middle is a row")
            << u"a|b\n\nc|d"_s << QList<QStringList>{{u"a"_s, u"b"_s}, {}, {u"c"_s, u"d"_s}};
        QTest::newRow("adjacent separators") << u"a||c"_s << QList<QStringList>{{u"a"_s, u""_s, u"c"_s}};
    }
    void appendReplyEdgeCases()
    {
        QFETCH(QString, reply);
        QFETCH(QList<QStringList>, rows);
        ReportList list(RecordListModel::Kind::Alerts);
        testsupport::CountingSound sound;
        feed::AppendReply(list, reply, sound);
        QCOMPARE(sound.plays, rows.size());
        QCOMPARE(list.rows().rowCount(), rows.size());
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(list.rows().rowFields(i), rows[i]);
    }

    void historyHeaderClickSorts()
    {
        ReportList list(RecordListModel::Kind::History);
        testsupport::CountingSound sound;
        feed::AppendReply(list, u"t1|600000|b|买入\nt2|000001|a|卖出\n"_s, sound);
        QObject::connect(list.horizontalHeader(), &QHeaderView::sectionClicked, &list,
                         [&](int column) { list.rows().columnClicked(column); });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const auto* header = list.horizontalHeader();
        // The point lies ten pixels into section 1, the code column, at half the header's height;
        // the same point is clicked twice.
        const QPoint codeHeader(header->sectionViewportPosition(1) + 10, header->height() / 2);
        QTest::mouseClick(list.horizontalHeader()->viewport(), Qt::LeftButton, {}, codeHeader);
        // The first click puts the smaller code first, reversing the received order; a second
        // click on the same column reverses it again.
        QCOMPARE(list.rows().rowFields(0).value(1), u"000001"_s);
        QTest::mouseClick(list.horizontalHeader()->viewport(), Qt::LeftButton, {}, codeHeader);
        QCOMPARE(list.rows().rowFields(0).value(1), u"600000"_s);
    }
};

QTEST_MAIN(TestReportList)
#include "report_list_test.moc"
