/*
 * Tests how notice reads and judges version numbers. The client's own version text and each
 * published text are read as single-precision floats and compared with 1.6f, giving Newer,
 * NotNewer or Unreadable. The rows fix the accepted syntax, which includes surrounding spaces,
 * exponents, signs and a bare point. They also fix what is refused: commas, other whitespace,
 * trailing text, non-ASCII digits and values past the extended range. Two further tests check that
 * the decimal point ignores the C locale and that the download link keeps the published text as
 * given.
 */
#include "notice/version_number.h"
#include "wire/client_version.h"
#include "wire/site_addresses.h"

#include <QTest>

#include <clocale>

using notice::VersionVerdict;

// Registers VersionVerdict so it can be a QTest data column.
Q_DECLARE_METATYPE(VersionVerdict)

class VersionNumberTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clientVersionReadsAsSinglePrecision();
    void publishedVersion_data();
    void publishedVersion();
    void separatorIsAPointInEveryLocale();
    void downloadLinkKeepsThePublishedText();
};

void VersionNumberTest::clientVersionReadsAsSinglePrecision()
{
    QCOMPARE(notice::parseVersionNumber(wire::clientVersionText()), std::optional<float>(1.6f));
}

void VersionNumberTest::publishedVersion_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<VersionVerdict>("verdict");
    const auto row = [](const char* name, const QString& text, VersionVerdict verdict) {
        QTest::newRow(name) << text << verdict;
    };
    row("same", u"1.6"_qs, VersionVerdict::NotNewer);
    // 1.60000001 rounds to 1.6f, while 1.6000001 is far enough above it to read as a larger float.
    row("same in single precision", u"1.60000001"_qs, VersionVerdict::NotNewer);
    row("next single value", u"1.6000001"_qs, VersionVerdict::Newer);
    row("1.61", u"1.61"_qs, VersionVerdict::Newer);
    row("1.7", u"1.7"_qs, VersionVerdict::Newer);
    // Read as a number, 1.10 is 1.1, so it is below 1.6 despite looking like a later release.
    row("1.10 is a number below 1.6", u"1.10"_qs, VersionVerdict::NotNewer);
    row("older", u"1.5"_qs, VersionVerdict::NotNewer);
    row("dotted", u"1.6.1"_qs, VersionVerdict::Unreadable);
    row("blanks around", u" 1.7 "_qs, VersionVerdict::Newer);
    row("line break after", u"1.7\r\n"_qs, VersionVerdict::Unreadable);
    row("tab after", u"1.7\t"_qs, VersionVerdict::Unreadable);
    row("empty", u""_qs, VersionVerdict::Unreadable);
    row("blanks only", u"   "_qs, VersionVerdict::Unreadable);
    // 1e1 reads as 10.
    row("exponent", u"1e1"_qs, VersionVerdict::Newer);
    // 170E-2 reads as 1.7.
    row("exponent with sign", u"170E-2"_qs, VersionVerdict::Newer);
    row("exponent without digits", u"1e"_qs, VersionVerdict::Unreadable);
    // A sign with a bare fraction reads as 0.5, and a lone point reads as a number too, so both
    // are NotNewer rather than Unreadable.
    row("sign and point only", u"+.5"_qs, VersionVerdict::NotNewer);
    row("negative", u"-2"_qs, VersionVerdict::NotNewer);
    row("point alone", u"."_qs, VersionVerdict::NotNewer);
    row("sign alone", u"-"_qs, VersionVerdict::Unreadable);
    row("trailing point", u"2."_qs, VersionVerdict::Newer);
    row("comma", u"1,7"_qs, VersionVerdict::Unreadable);
    row("full-width digits", u"\uFF11.\uFF17"_qs, VersionVerdict::Unreadable);
    // 1e4000 is beyond float yet still counts as Newer. 1e5000, past the extended range, is
    // Unreadable.
    row("beyond single precision", u"1e4000"_qs, VersionVerdict::Newer);
    row("beyond extended precision", u"1e5000"_qs, VersionVerdict::Unreadable);
    row("text", u"v1.7"_qs, VersionVerdict::Unreadable);
}

void VersionNumberTest::publishedVersion()
{
    QFETCH(QString, published);
    QFETCH(VersionVerdict, verdict);
    QCOMPARE(notice::judgePublishedVersion(published, 1.6f), verdict);
}

void VersionNumberTest::separatorIsAPointInEveryLocale()
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied, since the string setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = previous ? previous : "C";
    // de_DE uses a decimal comma, so a parser that followed LC_NUMERIC would misread both texts
    // below.
    QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"),
             "the de_DE.UTF-8 locale (decimal comma) is missing; scripts/install-deps generates it");
    const auto value = notice::parseVersionNumber(u"1.6"_qs);
    const auto comma = notice::parseVersionNumber(u"1,6"_qs);
    // The locale is restored before the compares, because a failing QCOMPARE returns at once and
    // would leave it changed.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(value, std::optional<float>(1.6f));
    QCOMPARE(comma, std::nullopt);
}

void VersionNumberTest::downloadLinkKeepsThePublishedText()
{
    const auto site = wire::SiteAddresses::forHost(u"127.0.0.1:8086"_qs);
    // The published text goes into the link unchanged, blanks included.
    QCOMPARE(notice::downloadLink(site, u" 1.7 "_qs), u"http://127.0.0.1:8086/koClient_ 1.7 .rar"_qs);
}

QTEST_GUILESS_MAIN(VersionNumberTest)
#include "version_number_test.moc"
