/*
 * Checks how history and alert lists are ordered and coloured. The two text comparisons come
 * first: ordinal by UTF-16 code unit, and caseless with only ASCII letters folded to upper case.
 * Then HistoryOrder, which picks one of them per column and direction and reads a missing field as
 * empty. RecordListModel keeps its rows in that state's order as they are added, alone or in a
 * beginRows/endRows batch, and a header click sorts by the clicked column and flips the direction
 * kept for later rows. Alert lists keep arrival order, and both kinds colour rows by their 买入 or
 * 卖出 text.
 */
#include "feed/history_order.h"
#include "feed/record_list_model.h"
#include "feed/text_compare.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <random>

using namespace Qt::StringLiterals;
using feed::RecordListModel;

namespace {

// Only the sign of a comparison is checked, never its size.
int sign(int value) { return (value > 0) - (value < 0); }

// value gives an empty text where a row is shorter than column.
QStringList textsOf(const RecordListModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.rowFields(row).value(column));
    return texts;
}

// A history row whose field `column` holds `text` (the other fields are "-").
QStringList rowWith(int column, const QString& text)
{
    // Nine fields, as many as the history list has columns.
    QStringList fields(9, u"-"_s);
    fields[column] = text;
    return fields;
}

// True when the rows stand in the order a full sort under the model's current state gives.
bool followsOrder(const RecordListModel& model)
{
    // Each neighbouring pair is compared under the model's state; fewer than two rows count as
    // ordered.
    for (int row = 1; row < model.rowCount(); ++row)
        if (model.order().compare(model.rowFields(row - 1), model.rowFields(row)) > 0)
            return false;
    return true;
}

} // namespace

class TestHistoryOrder final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void comparisons_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("ordinal");
        QTest::addColumn<int>("caseless");
        QTest::newRow("equal") << u"abc"_s << u"abc"_s << 0 << 0;
        QTest::newRow("ASCII case") << u"abc"_s << u"ABC"_s << 1 << 0;
        QTest::newRow("prefix is less") << u"ab"_s << u"abc"_s << -1 << -1;
        QTest::newRow("empty is least") << QString() << u"a"_s << -1 << -1;
        // Ordinal: a (0x61) is above _ (0x5F); caseless folds a to A (0x41), which is below it.
        QTest::newRow("a folds below underscore") << u"ax"_s << u"_x"_s << 1 << -1;
        QTest::newRow("text order of numbers") << u"1000"_s << u"200"_s << -1 << -1;
        // Only ASCII letters fold; full-width and accented pairs keep their ordinal order under
        // both comparisons.
        QTest::newRow("full-width letters are not folded") << u"ａ"_s << u"Ａ"_s << 1 << 1;
        QTest::newRow("accented letters are not folded") << u"é"_s << u"É"_s << 1 << 1;
        QTest::newRow("CJK by code unit") << u"中"_s << u"国"_s << -1 << -1;
        // U+1F600 is stored as the surrogate pair D83D DE00, and D83D is below FFFF, though the
        // code point is higher.
        QTest::newRow("surrogates by code unit") << u"\U0001F600"_s << u"\uFFFF"_s << -1 << -1;
        // Ordinal: z (0x7A) is above [ (0x5B); caseless Z (0x5A) is below it.
        QTest::newRow("z folds to Z, above [") << u"z"_s << u"["_s << 1 << -1;
    }
    void comparisons()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, ordinal);
        QFETCH(int, caseless);
        // Each pair is also checked swapped, so both functions must give opposite signs for
        // swapped arguments.
        QCOMPARE(sign(feed::ordinalCompare(a, b)), ordinal);
        QCOMPARE(sign(feed::caselessCompare(a, b)), caseless);
        QCOMPARE(sign(feed::ordinalCompare(b, a)), -ordinal);
        QCOMPARE(sign(feed::caselessCompare(b, a)), -caseless);
    }

    // The comparison under each state: which text is compared how, and the missing field.
    void stateComparison_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("k1");
        QTest::addColumn<QString>("k2");
        QTest::addColumn<int>("expected");
        QTest::newRow("col 0 ascending folds") << 0 << 0 << u"a"_s << u"A"_s << 0;
        QTest::newRow("col 0 ascending, a before _") << 0 << 0 << u"a"_s << u"_"_s << -1;
        // Descending on column 0 is ordinal and reversed: a (0x61) against _ (0x5F) gives +1
        // ordinally, so -1 reversed.
        QTest::newRow("col 0 descending is ordinal, a before _") << 0 << 1 << u"a"_s << u"_"_s << -1;
        QTest::newRow("col 0 descending does not fold") << 0 << 1 << u"a"_s << u"A"_s << -1;
        QTest::newRow("col 2 ascending folds") << 2 << 0 << u"abc"_s << u"ABC"_s << 0;
        QTest::newRow("col 2 descending folds") << 2 << 1 << u"abc"_s << u"ABC"_s << 0;
        // Column 2 is caseless in both directions: folded A (0x41) is below _, so reversed, a
        // comes after _.
        QTest::newRow("col 2 descending, _ before a") << 2 << 1 << u"a"_s << u"_"_s << 1;
        QTest::newRow("col 4 text order") << 4 << 0 << u"1000"_s << u"200"_s << -1;
    }
    void stateComparison()
    {
        QFETCH(int, column);
        QFETCH(int, flag);
        QFETCH(QString, k1);
        QFETCH(QString, k2);
        QFETCH(int, expected);
        // Flag 0 is ascending, 1 descending, as the row names read.
        const feed::HistoryOrder order{column, flag};
        QCOMPARE(sign(order.compare(rowWith(column, k1), rowWith(column, k2))), expected);
    }

    void missingFieldComparesAsEmpty()
    {
        const feed::HistoryOrder order{5, 0};
        // The one-field row has no field 5, read as empty, which sorts below "1"; two rows that
        // both lack it compare equal.
        QCOMPARE(sign(order.compare({u"x"_s}, rowWith(5, u"1"_s))), -1);
        QCOMPARE(order.compare({u"x"_s}, {u"y"_s}), 0);
    }

    // Clicks on history headers: the direction alternates with every click, whatever column.
    void headerClicksAlternate_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("first click ascending")
            << QList<int>{1} << 1 << QStringList{u"000001"_s, u"300750"_s, u"600000"_s};
        QTest::newRow("second click descending")
            << QList<int>{1, 1} << 1 << QStringList{u"600000"_s, u"300750"_s, u"000001"_s};
        QTest::newRow("third click ascending")
            << QList<int>{1, 1, 1} << 1 << QStringList{u"000001"_s, u"300750"_s, u"600000"_s};
        // The second click, though on column 4, sorts descending: in text order 50, 200, 1000 is
        // descending.
        QTest::newRow("other column continues the alternation")
            << QList<int>{1, 4} << 4 << QStringList{u"50"_s, u"200"_s, u"1000"_s};
    }
    void headerClicksAlternate()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(int, column);
        QFETCH(QStringList, shown);
        RecordListModel model(RecordListModel::Kind::History);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList codes{u"600000"_s, u"000001"_s, u"300750"_s};
        const QStringList quantities{u"1000"_s, u"50"_s, u"200"_s};
        // Codes go to column 1 and quantities to column 4 of the same three rows.
        for (int i = 0; i < 3; ++i) {
            auto fields = rowWith(1, codes[i]);
            fields[4] = quantities[i];
            model.addRow(fields);
        }
        for (int clicked : clicks)
            model.columnClicked(clicked);
        QCOMPARE(textsOf(model, column), shown);
        QCOMPARE(model.order().ColumnToSort, column);
        // The flag after n clicks is n mod 2: after one click the rows are ascending and the flag
        // already holds descending for what comes next.
        QCOMPARE(model.order().sortFlag, int(clicks.size() % 2));
    }

    void ascendingQuantitiesInTextOrder()
    {
        RecordListModel model(RecordListModel::Kind::History);
        for (const auto& quantity : {u"200"_s, u"50"_s, u"1000"_s, u"100"_s})
            model.addRow(rowWith(4, quantity));
        model.columnClicked(4);
        // Text order, not numeric: the first differing character decides and a prefix comes first,
        // so 100 < 1000 < 200 < 50.
        QCOMPARE(textsOf(model, 4), (QStringList{u"100"_s, u"1000"_s, u"200"_s, u"50"_s}));
    }

    // Rows added before any click stand in ascending caseless order of the first column.
    void rowsInsertedInFirstColumnOrder()
    {
        RecordListModel model(RecordListModel::Kind::History);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const auto& time : {u"2026-03-02"_s, u"2026-01-15"_s, u"b"_s, u"2026-02-01"_s, u"A"_s, u"_"_s})
            model.addRow(rowWith(0, time));
        // Digits sort below letters, and caseless folding puts A (0x41) and b (as B, 0x42) below _
        // (0x5F).
        QCOMPARE(textsOf(model, 0),
                 (QStringList{u"2026-01-15"_s, u"2026-02-01"_s, u"2026-03-02"_s, u"A"_s, u"b"_s, u"_"_s}));
    }

    // After a click the rows show the clicked order but the state points the other way: rows
    // loaded later leave the whole list in the state's order, as a full sort would.
    void rowsAfterClickFollowTheFlippedState()
    {
        RecordListModel model(RecordListModel::Kind::History);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const auto& code : {u"300750"_s, u"000001"_s, u"600000"_s})
            model.addRow(rowWith(1, code));
        model.columnClicked(1); // shows ascending, next direction descending
        QCOMPARE(textsOf(model, 1), (QStringList{u"000001"_s, u"300750"_s, u"600000"_s}));
        // The state is now descending, so adding a row puts the whole list in descending order.
        model.addRow(rowWith(1, u"002594"_s));
        QCOMPARE(textsOf(model, 1), (QStringList{u"600000"_s, u"300750"_s, u"002594"_s, u"000001"_s}));

        // a refresh clears first; the reloaded rows take the current (descending) order
        model.clear();
        for (const auto& code : {u"000001"_s, u"600000"_s, u"300750"_s})
            model.addRow(rowWith(1, code));
        QCOMPARE(textsOf(model, 1), (QStringList{u"600000"_s, u"300750"_s, u"000001"_s}));
        QCOMPARE(model.order().sortFlag, 1);

        model.columnClicked(1); // shows descending, next direction ascending
        model.clear();
        for (const auto& code : {u"000001"_s, u"600000"_s, u"300750"_s})
            model.addRow(rowWith(1, code));
        // After clearing, the reload follows the ascending state that the second click left.
        QCOMPARE(textsOf(model, 1), (QStringList{u"000001"_s, u"300750"_s, u"600000"_s}));
    }

    // Descending on the first column compares without folding, so it is not the reverse of
    // ascending for ASCII letters and [ \ ] ^ _ `.
    void descendingFirstColumnIsOrdinal()
    {
        RecordListModel model(RecordListModel::Kind::History);
        for (const auto& caption : {u"_"_s, u"a"_s, u"B"_s})
            model.addRow(rowWith(0, caption));
        QCOMPARE(textsOf(model, 0), (QStringList{u"a"_s, u"B"_s, u"_"_s})); // caseless ascending
        model.columnClicked(0);                                             // sorts ascending again
        model.columnClicked(0);                                             // descending, ordinal
        // Ordinal descending: a (0x61), _ (0x5F), B (0x42).
        QCOMPARE(textsOf(model, 0), (QStringList{u"a"_s, u"_"_s, u"B"_s}));
    }

    // Random rows, batches and clicks: after every step the whole list stands as a full sort under
    // the current state would give, and a batch leaves exactly the rows that adding each row on its
    // own leaves.
    void insertionMatchesFullSort()
    {
        // A fixed seed, so a failing step repeats on every run.
        std::mt19937 random(20261212);
        const QStringList pool{u"a"_s, u"A"_s,    u"_"_s,    u"b"_s, u"10"_s,
                               u"9"_s, u"买入"_s, u"卖出"_s, u""_s,  u"Z"_s};
        const auto randomRow = [&] {
            QStringList fields;
            // 0 to 10 fields, so many rows lack the sorted column and go through the empty-field
            // rule.
            const auto count = random() % 11;
            for (unsigned i = 0; i < count; ++i)
                fields.append(pool[int(random() % pool.size())]);
            return fields;
        };
        RecordListModel batched(RecordListModel::Kind::History);
        RecordListModel single(RecordListModel::Kind::History);
        QAbstractItemModelTester tester(&batched, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Right after a click the rows show the clicked order while the state points the other
        // way, so the full-sort check waits until rows have been added since; a batch of zero rows
        // keeps it off.
        bool addedSinceClick = true;
        for (int step = 0; step < 300; ++step) {
            if (random() % 7 == 0) {
                // Any of the nine columns.
                const int clicked = int(random() % 9);
                batched.columnClicked(clicked);
                single.columnClicked(clicked);
                addedSinceClick = false;
                continue;
            }
            // batched takes its rows inside beginRows/endRows; single takes the same rows one at a
            // time.
            batched.beginRows();
            for (auto count = random() % 6; count > 0; --count) {
                const auto row = randomRow();
                batched.addRow(row);
                single.addRow(row);
                addedSinceClick = true;
            }
            batched.endRows();
            QVERIFY2(!addedSinceClick || followsOrder(single), qPrintable(u"step %1"_s.arg(step)));
            // The batch must leave the same rows, in the same order, as adding them one by one.
            QCOMPARE(batched.rowCount(), single.rowCount());
            for (int row = 0; row < single.rowCount(); ++row)
                QCOMPARE(batched.rowFields(row), single.rowFields(row));
        }
    }

    void alertListKeepsArrivalOrderAndIgnoresClicks()
    {
        RecordListModel model(RecordListModel::Kind::Alerts);
        for (const auto& date : {u"3"_s, u"1"_s, u"2"_s})
            model.addRow({date, u"x"_s});
        // Clicks neither sort nor flip the state: the flag stays 0 and later rows go to the end.
        model.columnClicked(0);
        model.columnClicked(0);
        // A one-field row is taken as it stands.
        model.addRow({u"0"_s});
        QCOMPARE(textsOf(model, 0), (QStringList{u"3"_s, u"1"_s, u"2"_s, u"0"_s}));
        QCOMPARE(model.order().sortFlag, 0);
    }

    void coloursFollowCurrentTexts()
    {
        RecordListModel history(RecordListModel::Kind::History);
        // Field 3 colours every column of its row: 买入 red, 卖出 blue, anything else no colour.
        history.addRow({u"t"_s, u"600000"_s, u"x"_s, u"买入"_s});
        history.addRow({u"u"_s, u"600000"_s, u"x"_s, u"卖出"_s});
        history.addRow({u"v"_s, u"600000"_s, u"x"_s, u"分红"_s});
        for (int column = 0; column < 9; ++column) {
            QCOMPARE(history.index(0, column).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
            QCOMPARE(history.index(1, column).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
            QVERIFY(!history.index(2, column).data(Qt::ForegroundRole).isValid());
        }
        RecordListModel alerts(RecordListModel::Kind::Alerts);
        // In an alert, the text column turns red when it holds 买入, even after other characters.
        alerts.addRow({u"d"_s, u"融资买入 600000"_s});
        // A row with only its date has no colour, and its missing text column shows as empty.
        alerts.addRow({u"d"_s});
        QCOMPARE(alerts.index(0, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
        QVERIFY(!alerts.index(1, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(alerts.index(1, 1).data(Qt::DisplayRole).toString(), QString());
    }
};

QTEST_MAIN(TestHistoryOrder)
#include "history_order_test.moc"
