/*
 * Tests notice::GbkDecoder, created once for all cases. It is used both as a one-shot decode and
 * through its Stream, which must give the same text however the input is cut. The rows fix the
 * rules: bytes below 0x80 pass through, 0x80 gives the euro sign, and a lead byte takes the
 * following byte as a trail only if that byte is in range. Any lead, byte or pair without a
 * mapping gives U+FFFD. The last two tests walk every lead and trail pair, against the C library's
 * iconv and inside one long text.
 */
#include "notice/gbk_decoder.h"

#include <QTest>
#include <iconv.h>

// The decoder against known texts, fed whole and in two pieces at every split point, and its table
// against the C library's converter.
class GbkDecoderTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decodes_data();
    void decodes();
    void agreesWithTheConverterOnEveryPair();
    void longTextDecodesAsItsPairs();

private:
    std::unique_ptr<notice::GbkDecoder> decoder;
};

void GbkDecoderTest::initTestCase()
{
    // create can give a null pointer. Every later test dereferences decoder, so this check must
    // pass first.
    decoder = notice::GbkDecoder::create();
    QVERIFY(decoder);
}

void GbkDecoderTest::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << u""_qs;
    // Longer than a machine word, so ASCII is checked past one word-sized chunk. The control bytes
    // 0x01 and 0x7F must also come through unchanged.
    QTest::newRow("ASCII longer than a word")
        << QByteArray("Kestrava 1.6\r\n\t\x01\x7f") << u"Kestrava 1.6\r\n\t\x01\x7f"_qs;
    QTest::newRow("Chinese and ASCII")
        << QByteArray("\xb9\xc9\xca\xd0 risk \xd3\xd0\xb7\xe7\xcf\xd5!") << u"股市 risk 有风险!"_qs;
    QTest::newRow("euro sign byte") << QByteArray("\x80") << u"€"_qs;
    QTest::newRow("0xFF alone") << QByteArray("a\xff"
                                              "b")
                                << u"a\uFFFDb"_qs;
    // '0' (0x30) cannot be a trail byte. So the lead alone becomes U+FFFD and the '0' is decoded
    // on its own.
    QTest::newRow("lead before ASCII") << QByteArray("\xb9"
                                                     "0")
                                       << u"\uFFFD0"_qs;
    // 0x7F lies inside the trail range yet is not taken as a trail. It survives as itself after
    // the replaced lead.
    QTest::newRow("lead before 0x7F") << QByteArray("\xb9\x7f") << u"\uFFFD\u007f"_qs;
    // 0xFF is neither taken as a trail nor mapped alone, so each of the two bytes gives its own
    // U+FFFD.
    QTest::newRow("lead before 0xFF") << QByteArray("\xb9\xff") << u"\uFFFD\uFFFD"_qs;
    QTest::newRow("lead at the end") << QByteArray("ab\xb9") << u"ab\uFFFD"_qs;
    QTest::newRow("unmapped pairs") << QByteArray("\xa1\x40\xfe\xfe"
                                                  "x")
                                    << u"\uFFFD\uFFFDx"_qs;
    // 0x81 0x30 is no pair, so 0x81 gives U+FFFD and '0' is kept. Decoding then restarts at B9 and
    // reads B9 B9 as one pair.
    QTest::newRow("pair after a bad lead") << QByteArray("\x81\x30\xb9\xb9") << u"\uFFFD0\u6784"_qs;
}

void GbkDecoderTest::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decoder->decode(bytes), text);
    // split runs from 0 to size inclusive, so an empty first or second piece is covered. A split
    // between lead and trail checks that the stream holds the lead over to the next append.
    for (qsizetype split = 0; split <= bytes.size(); ++split) {
        notice::GbkDecoder::Stream stream(*decoder);
        stream.append(QByteArrayView(bytes).first(split));
        stream.append(QByteArrayView(bytes).sliced(split));
        // finish must flush a lead still held at the end as U+FFFD, as the "lead at the end" row
        // expects.
        QCOMPARE(stream.finish(), text);
    }
}

void GbkDecoderTest::agreesWithTheConverterOnEveryPair()
{
    // Converts from GBK to UTF-16LE, so a mapped pair becomes one two-byte unit written straight
    // into unit.
    const auto converter = iconv_open("UTF-16LE", "GBK");
    QVERIFY(converter != reinterpret_cast<iconv_t>(-1));
    int mismatches = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char16_t unit = 0;
            char* in = pair;
            std::size_t inLeft = 2;
            auto* out = reinterpret_cast<char*>(&unit);
            std::size_t outLeft = 2;
            // Resets the converter's shift state, so a failed earlier pair cannot affect this one.
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            // iconv returns (size_t)-1 when it cannot convert the pair.
            const bool converted =
                iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
            const auto decoded = decoder->decode(QByteArrayView(pair, 2));
            const auto expected = converted ? QString(QChar(unit))
                                            : decoder->decode(QByteArrayView(pair, 1)) +
                                                  decoder->decode(QByteArrayView(pair + 1, 1));
            // A pair iconv converts, with a trail other than 0x7F, must decode to exactly iconv's
            // unit. In every other case only the first character is checked, and it must be
            // U+FFFD.
            if (converted && trail != 0x7F ? decoded != expected : decoded.front() != QChar(0xFFFD))
                ++mismatches;
        }
    }
    iconv_close(converter);
    // Mismatches are counted over the whole table, so a single comparison reports all of them.
    QCOMPARE(mismatches, 0);
}

// Every pair one after the other: long runs of high bytes go through the vectorised path where the
// processor has one, and must give what each pair gives alone.
void GbkDecoderTest::longTextDecodesAsItsPairs()
{
    QByteArray all;
    QString expected;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            all.append(pair, 2);
            // The expected text is built pair by pair with the one-shot decode, so only the
            // long-input path is under test.
            expected += decoder->decode(QByteArrayView(pair, 2));
        }
        // An ASCII run after each lead's block of pairs ends the run of high bytes. It checks the
        // change back to single bytes.
        all.append("ascii run");
        expected += u"ascii run"_qs;
    }
    QCOMPARE(decoder->decode(all), expected);
    // An odd start shifts every pair by one byte.
    QCOMPARE(decoder->decode("x" + all), u"x"_qs + expected);
}

QTEST_GUILESS_MAIN(GbkDecoderTest)
#include "gbk_decoder_test.moc"
