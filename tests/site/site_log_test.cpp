/*
 * Checks how SiteLog writes text a peer chose. A LogFile points a SiteLog at a temporary file,
 * reads back everything written and blanks the bracketed time, so whole lines compare exactly.
 * Each data row pairs an input with its expected escaped form. decodedText passes decoded strings
 * through a refused-login call event, and requestBytes passes raw bytes through a request record;
 * each then compares the single line that results.
 */
#include "site/site_log.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Deleter for the unique_ptr, so the temporary file is closed, and by std::tmpfile's rules
// removed, when the LogFile ends.
struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A SiteLog over a temporary file, and the lines written to it with their time taken out.
class LogFile final {
public:
    // file_ is declared before log_, so it is initialized first and file_.get() already holds the
    // open stream when log_ is built.
    LogFile()
        : file_(std::tmpfile())
        , log_(file_.get(), true)
    {}

    site::SiteLog& log() { return log_; }

    QByteArray lines()
    {
        // C requires a flush or a reposition between writing and reading the same stream; flushing
        // and then rewinding reads from the first byte the log wrote.
        std::fflush(file_.get());
        std::rewind(file_.get());
        QByteArray text;
        char buffer[4096];
        // Reads 4096-byte chunks until fread returns 0, which happens at end of file or on error.
        while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, file_.get()))
            text.append(buffer, static_cast<qsizetype>(read));
        // Each space-bracket-space span, the time field, becomes " [] " so expected lines need not
        // know the clock; any other span of that shape would be blanked too. Being static, the
        // pattern is compiled once.
        static const QRegularExpression time(u" \\[[^\\]]*\\] "_s);
        return QString::fromUtf8(text).replace(time, u" [] "_s).toUtf8();
    }

private:
    // Members are destroyed in reverse order, so log_ goes before the file it writes to is closed.
    std::unique_ptr<std::FILE, CloseFile> file_;
    site::SiteLog log_;
};

} // namespace

// What the log writes of the text a peer chose: one line whose fields stay apart and show what
// they hold.
class SiteLogTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Decoded text from the peer as the user field (spaces escaped) and within a line.
    void decodedText_data()
    {
        // Each row gives the decoded text, its form in the user field and its form inside the
        // message.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("asUser");
        QTest::addColumn<QByteArray>("inLine");
        QTest::newRow("plain") << u"alice"_s << QByteArray("alice") << QByteArray("alice");
        // The user field writes a space as \x20, which keeps the space-separated fields apart;
        // inside the message the space stays.
        QTest::newRow("space") << u"a b"_s << QByteArray("a\\x20b") << QByteArray("a b");
        // ASCII controls, the quote and the backslash become uppercase \xNN in both places.
        QTest::newRow("line feed, quote, backslash")
            << u"a\n\"\\"_s << QByteArray("a\\x0A\\x22\\x5C") << QByteArray("a\\x0A\\x22\\x5C");
        // U+0085 is written as one \x85 escape, not as its two UTF-8 bytes.
        QTest::newRow("C1 control") << u"a\u0085"_s << QByteArray("a\\x85") << QByteArray("a\\x85");
        QTest::newRow("right-to-left override spelling alice")
            << u"\u202Eecila\u202C"_s << QByteArray("\\u202eecila\\u202c")
            << QByteArray("\\u202eecila\\u202c");
        QTest::newRow("arabic letter mark")
            << u"a\u061Cb"_s << QByteArray("a\\u061cb") << QByteArray("a\\u061cb");
        QTest::newRow("left-to-right and right-to-left marks")
            << u"\u200Ea\u200F"_s << QByteArray("\\u200ea\\u200f") << QByteArray("\\u200ea\\u200f");
        QTest::newRow("embeddings and overrides")
            << u"\u202A\u202B\u202C\u202D\u202E"_s << QByteArray("\\u202a\\u202b\\u202c\\u202d\\u202e")
            << QByteArray("\\u202a\\u202b\\u202c\\u202d\\u202e");
        QTest::newRow("isolates") << u"\u2066\u2067\u2068\u2069"_s
                                  << QByteArray("\\u2066\\u2067\\u2068\\u2069")
                                  << QByteArray("\\u2066\\u2067\\u2068\\u2069");
        QTest::newRow("zero-width space and joiner")
            << u"al\u200Bi\u200Dce"_s << QByteArray("al\\u200bi\\u200dce")
            << QByteArray("al\\u200bi\\u200dce");
        QTest::newRow("byte order mark")
            << u"\uFEFFalice"_s << QByteArray("\\ufeffalice") << QByteArray("\\ufeffalice");
        QTest::newRow("soft hyphen") << u"ali\u00ADce"_s << QByteArray("ali\\u00adce")
                                     << QByteArray("ali\\u00adce");
        QTest::newRow("line and paragraph separators")
            << u"a\u2028b\u2029c"_s << QByteArray("a\\u2028b\\u2029c") << QByteArray("a\\u2028b\\u2029c");
        QTest::newRow("tag character past the first plane")
            << u"alice\U000E0041"_s << QByteArray("alice\\U000e0041") << QByteArray("alice\\U000e0041");
        // An unpaired high surrogate is still escaped by its value.
        QTest::newRow("lone surrogate")
            << QString(QChar(0xD800)) << QByteArray("\\ud800") << QByteArray("\\ud800");
        // Printable letters and emoji beyond ASCII go out unchanged as UTF-8; only the spaces
        // differ between the two fields.
        QTest::newRow("visible text past ASCII kept")
            << u"买入 علي 😀"_s << QByteArray("买入\\x20علي\\x20😀") << QByteArray("买入 علي 😀");
    }

    void decodedText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, asUser);
        QFETCH(QByteArray, inLine);
        LogFile file;
        // The same text fills the event's second field and its last; the expected line shows the
        // second as the user and the last after "login refused: ".
        file.log().call("127.0.0.1", {site::CallEvent::Kind::LoginRefused, text, {}, {}, text});
        QCOMPARE(file.lines(), "127.0.0.1 - " + asUser + " [] login refused: " + inLine + "\n");
    }

    // The request line, referer and agent are logged as the bytes they came in, past ASCII escaped.
    void requestBytes_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("plain") << QByteArray("/a?b=c") << QByteArray("/a?b=c");
        QTest::newRow("quote and backslash") << QByteArray("/\"\\") << QByteArray("/\\x22\\x5C");
        QTest::newRow("right-to-left override in UTF-8") << QByteArray("/\xE2\x80\xAE"
                                                                       "ecila")
                                                         << QByteArray("/\\xE2\\x80\\xAEecila");
        QTest::newRow("carriage return and line feed") << QByteArray("/\r\nx") << QByteArray("/\\x0D\\x0Ax");
    }

    void requestBytes()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, logged);
        LogFile file;
        site::RequestRecord record;
        record.client = "127.0.0.1";
        record.method = "GET";
        record.target = target.toStdString();
        record.version = "HTTP/1.1";
        record.status = 200;
        // The target also goes in as the user agent, so one row checks the escaping of both
        // fields.
        record.userAgent = target.toStdString();
        file.log().request(record);
        // Fields left unset log as "-" or 0: no user, zero bytes and an empty referer shown as
        // "-".
        QCOMPARE(file.lines(),
                 "127.0.0.1 - - [] \"GET " + logged + " HTTP/1.1\" 200 0 \"-\" \"" + logged + "\" -\n");
    }
};

QTEST_GUILESS_MAIN(SiteLogTest)
#include "site_log_test.moc"
