/*
 * Checks the text helpers that turn a reply into rows. splitLines breaks text into lines,
 * splitFields breaks one line at each '|' into fields, and historyRowColour and alertRowColour
 * pick a row colour from the fields that splitFields gives. Each check is table-driven: a _data
 * slot fills named rows, and the slot of the same name fetches one row at a time and compares the
 * helper's result with the expected list or colour. The colour check runs both colour helpers on
 * the same split line, so one table row pins the history rule and the alert rule side by side.
 */
#include "feed/record_lines.h"
#include "feed/row_colours.h"

#include <QTest>

using feed::RowColour;
using namespace Qt::StringLiterals;

class TestRecordLines final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty text gives no lines") << QString() << QStringList();
        QTest::newRow("one line without break")
            << QStringLiteral("a|b") << QStringList{QStringLiteral("a|b")};
        // A CR directly followed by LF ends a single line, while a lone CR or a lone LF ends a
        // line by itself, so this text gives four lines.
        QTest::newRow("CR LF, CR and LF each end one line")
            << QStringLiteral("a\r\nb\rc\nd") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        // Only CR then LF pairs up: here LF ends "a", and the CR after it ends an empty second
        // line.
        QTest::newRow("LF CR ends two lines")
            << QStringLiteral("a\n\rb") << QStringList{u"a"_s, u""_s, u"b"_s};
        // The last break closes its line without opening another, so "a\r\n" yields one line and
        // not "a" plus an empty one; the next row shows that a text of just one break still yields
        // one empty line.
        QTest::newRow("break at the end starts no line") << QStringLiteral("a\r\n") << QStringList{u"a"_s};
        QTest::newRow("only a break") << QStringLiteral("\r\n") << QStringList{u""_s};
        QTest::newRow("two breaks in the middle give an empty line")
            << QStringLiteral("a\n\nb") << QStringList{u"a"_s, u""_s, u"b"_s};
        // The first CR ends "a" on its own, and the second CR pairs with the LF to end an empty
        // line.
        QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb") << QStringList{u"a"_s, u""_s, u"b"_s};
        QTest::newRow("blanks belong to the line") << QStringLiteral(" a \n") << QStringList{u" a "_s};
    }
    void splitsLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(feed::splitLines(text), lines);
    }

    void splitsFields_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("empty line has no fields") << QString() << QStringList();
        QTest::newRow("no separator") << QStringLiteral("abc") << QStringList{u"abc"_s};
        QTest::newRow("n separators give n+1 fields")
            << QStringLiteral("a|b|c") << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("adjacent separators leave an empty field")
            << QStringLiteral("a||c") << QStringList{u"a"_s, u""_s, u"c"_s};
        // A single separator at the very end is dropped, unlike a leading one; a second final
        // separator leaves exactly one empty field.
        QTest::newRow("one final separator adds nothing")
            << QStringLiteral("a|b|") << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("two final separators add one empty field")
            << QStringLiteral("a|b||") << QStringList{u"a"_s, u"b"_s, u""_s};
        QTest::newRow("leading separator gives an empty first field")
            << QStringLiteral("|a") << QStringList{u""_s, u"a"_s};
        // A lone separator counts as a leading one and gives one empty field, not none or two.
        QTest::newRow("only a separator") << QStringLiteral("|") << QStringList{u""_s};
        QTest::newRow("blanks are kept") << QStringLiteral(" 1 | 2") << QStringList{u" 1 "_s, u" 2"_s};
        QTest::newRow("ten fields") << QStringLiteral("0|1|2|3|4|5|6|7|8|9")
                                    << QStringList{u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s,
                                                   u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s};
    }
    void splitsFields()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(feed::splitFields(line), fields);
    }

    void colours_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<RowColour>("history");
        QTest::addColumn<RowColour>("alert");
        // history: a whole sub-item equals a keyword; alert: the message contains one
        QTest::newRow("buy operation")
            << u"2026-01-05 10:00|600000|浦发银行|买入|100"_s << RowColour::Buy << RowColour::Normal;
        QTest::newRow("sell operation") << u"t|600000|x|卖出"_s << RowColour::Sell << RowColour::Normal;
        QTest::newRow("other operation") << u"t|600000|x|分红"_s << RowColour::Normal << RowColour::Normal;
        // With both keywords the history rule still gives Buy even though the Sell keyword comes
        // first; the alert rule gives Sell because the message is the second field alone, which
        // holds only the Sell keyword.
        QTest::newRow("both keywords: red") << u"t|卖出|买入"_s << RowColour::Buy << RowColour::Sell;
        QTest::newRow("keyword inside a field") << u"t|融资买入"_s << RowColour::Normal << RowColour::Buy;
        // Field 0 is skipped by the history rule, so a keyword there leaves the row Normal; as an
        // alert the line's message is "x", which holds no keyword.
        QTest::newRow("caption is not looked at") << u"买入|x"_s << RowColour::Normal << RowColour::Normal;
        // The history rule looks at every field after the first, here the tenth, not only those
        // the list has columns for.
        QTest::newRow("field beyond the shown columns")
            << u"t|1|2|3|4|5|6|7|8|卖出"_s << RowColour::Sell << RowColour::Normal;
        QTest::newRow("alert message with both") << u"d|卖出后买入"_s << RowColour::Normal << RowColour::Buy;
        QTest::newRow("alert message with a sell")
            << u"d|卖出 600000"_s << RowColour::Normal << RowColour::Sell;
        // A line of one field has no message, so the alert rule finds nothing even though that
        // field is the Buy keyword.
        QTest::newRow("alert without message") << u"买入"_s << RowColour::Normal << RowColour::Normal;
        QTest::newRow("empty row") << QString() << RowColour::Normal << RowColour::Normal;
    }
    void colours()
    {
        QFETCH(QString, line);
        QFETCH(RowColour, history);
        QFETCH(RowColour, alert);
        // Both rules get the same field list, so each table row checks them on identical input.
        const auto fields = feed::splitFields(line);
        QCOMPARE(feed::historyRowColour(fields), history);
        QCOMPARE(feed::alertRowColour(fields), alert);
    }
};

QTEST_APPLESS_MAIN(TestRecordLines)
#include "record_lines_test.moc"
