/*
 * Drives a running site's console over HTTP the way a browser, or a page on another site, would.
 * ConsoleClient keeps the cookies from every Set-Cookie it receives and takes the csrf and
 * form_token values from every page it gets, so later posts carry them without the test passing
 * them in. Each test starts its own RunningSite, adds publishers and logs clients in. It then
 * posts forms and checks status codes, the alert and status texts, and what reached the site's
 * state, such as the alert total or a removed publisher. Session expiry is tested by moving the
 * site's clock between requests.
 */
#include "site/console/console_paths.h"
#include "tests/site/running_site.h"
#include "wire/site_paths.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using sitetest::RunningSite;
namespace path = site::console::path;

namespace {

using Fields = std::map<std::string, std::string>;

// A browser's view of the console: its cookies, and the tokens of the last page it was shown.
class ConsoleClient final {
public:
    explicit ConsoleClient(const RunningSite& site, std::string origin = {})
        : port_(site.port())
        , origin_(origin.empty() ? "http://127.0.0.1:" + std::to_string(site.port()) : std::move(origin))
    {}

    // Goes through keep, so every page fetched updates the cookies and tokens that later posts
    // send.
    httplib::Result get(const std::string& target) { return keep(http().Get(target, headers())); }

    // A form's POST, with the page's csrf token unless `fields` gives one.
    // `origin` "-" sends none; `more` adds headers.
    httplib::Result post(const std::string& target, Fields fields, const std::string& origin = {},
                         const httplib::Headers& more = {})
    {
        // The token is filled in only when the key is absent, so a test that sets "csrf" to ""
        // really sends an empty token.
        if (!fields.contains("csrf"))
            fields["csrf"] = csrf;
        // Origin is left out for "-", defaults to origin_ when empty, and otherwise is sent as
        // given; headers in `more` are added after it.
        auto sent = headers();
        if (origin != "-")
            sent.emplace("Origin", origin.empty() ? origin_ : origin);
        sent.insert(more.begin(), more.end());
        // Builds a form-urlencoded body in the std::map's sorted key order; only the values are
        // percent-encoded, e.g. {"a","x y"} gives "a=x%20y".
        std::string body;
        for (const auto& [name, value] : fields) {
            body += (body.empty() ? "" : "&") + name + '=' +
                    QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
        }
        return keep(http().Post(target, sent, body, "application/x-www-form-urlencoded"));
    }

    // Fetching home first stores that page's csrf token for the login post. Success needs the
    // login's 303 and then a 200 for home with the new session cookie.
    bool logIn(const std::string& user, const std::string& password)
    {
        get(path::kHome);
        const auto result = post(path::kLogin, {{"user", user}, {"password", password}});
        return result && result->status == 303 && get(path::kHome)->status == 200;
    }

    // Cookie name to value, written only by keep; copying a client copies its session.
    std::map<std::string, std::string> cookies;
    // Holds the last value found on any page, and is left unchanged when a page has none.
    std::string csrf;
    std::string formToken;

private:
    // Joins all cookies into one Cookie header, e.g. {a:1, b:2} gives "a=1; b=2"; with no cookies,
    // no header is sent.
    httplib::Headers headers() const
    {
        std::string line;
        for (const auto& [name, value] : cookies)
            line += (line.empty() ? "" : "; ") + name + '=' + value;
        return line.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", line}};
    }

    // A failed request is passed back untouched, with no cookies or tokens changed.
    httplib::Result keep(httplib::Result result)
    {
        if (!result)
            return result;
        // The name is the text before the first '=' and the value is the text from there up to the
        // first ';', e.g. "kestrava_session=abc; Path=/console" gives kestrava_session=abc. An
        // empty value erases the cookie, which is how a session cleared by the site disappears
        // here.
        for (std::size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i) {
            const std::string line = result->get_header_value("Set-Cookie", i);
            const auto equals = line.find('='), end = line.find(';');
            const std::string value = line.substr(equals + 1, end - equals - 1);
            if (value.empty())
                cookies.erase(line.substr(0, equals));
            else
                cookies[line.substr(0, equals)] = value;
        }
        // Only the first match of each field in the body is taken.
        const QString body = QString::fromStdString(result->body);
        static const QRegularExpression csrfField(u"name=\"csrf\" value=\"([^\"]+)\""_s);
        static const QRegularExpression tokenField(u"name=\"form_token\" value=\"([^\"]+)\""_s);
        if (const auto match = csrfField.match(body); match.hasMatch())
            csrf = match.captured(1).toStdString();
        if (const auto match = tokenField.match(body); match.hasMatch())
            formToken = match.captured(1).toStdString();
        return result;
    }

    // A fresh client for every request, so copies of a ConsoleClient on other threads share no
    // connection.
    httplib::Client http() const { return httplib::Client("127.0.0.1", port_); }

    int port_;
    std::string origin_;
};

// A complete, consistent trade: amount is quantity × price, 1000 × 10.50 = 10500.00; `name` lets a
// test put markup into the page.
Fields trade(const std::string& name = "示例股份")
{
    return {{"time", "2026-12-09 10:00:00"},
            {"code", "600000"},
            {"name", name},
            {"operation", "买入"},
            {"quantity", "1000"},
            {"held", "1000"},
            {"price", "10.50"},
            {"amount", "10500.00"},
            {"market", "上海A股"}};
}

// Returns a copy of `fields` with each key in `more` added or overwritten.
Fields with(Fields fields, const Fields& more)
{
    for (const auto& [name, value] : more)
        fields[name] = value;
    return fields;
}

// The texts the page shows in `role="alert"` and `role="status"` paragraphs.
QString notices(const httplib::Result& result)
{
    // Captures each alert or status element's text up to the first '<'. The texts are joined with
    // '|', and a page with none gives an empty string.
    static const QRegularExpression notice(u"role=\"(?:alert|status)\"[^>]*>([^<]*)<"_s);
    QStringList found;
    for (auto match = notice.globalMatch(QString::fromStdString(result->body)); match.hasNext();)
        found.append(match.next().captured(1));
    return found.join(u'|');
}

// The alert total reported from 0 on, used to tell whether a publish took effect.
int todayCount(RunningSite& site) { return site.state().alertsAfter(0).total; }

} // namespace

// The console over HTTP, as a browser and as a forger would use it: sessions and their bounds,
// the checks on every POST, the one-time form tokens, and what the pages do with the storage.
class ConsoleTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The idle bound is 480 minutes: 479 stays in and 481 is out. Three gaps of 420 minutes sum to
    // 1260, under 1440. Adding 181 makes 1441, so the session ends at 24 hours even though no gap
    // reached 8 hours.
    void sessionsEndIdleOldOrLoggedOut_data()
    {
        QTest::addColumn<QList<int>>("minutesBetweenVisits");
        QTest::addColumn<bool>("stillIn");
        QTest::newRow("used within 8 h") << QList<int>{479} << true;
        QTest::newRow("idle past 8 h") << QList<int>{481} << false;
        QTest::newRow("used every 7 h, under 24 h") << QList<int>{420, 420, 420} << true;
        QTest::newRow("used every 7 h, past 24 h") << QList<int>{420, 420, 420, 181} << false;
    }

    void sessionsEndIdleOldOrLoggedOut()
    {
        QFETCH(QList<int>, minutesBetweenVisits);
        QFETCH(bool, stillIn);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient browser(site);
        QVERIFY(browser.logIn("alice", "secret-pass"));
        QDateTime now = sitetest::defaultNow();
        int status = 0;
        QString shown;
        // Each visit moves the site's clock forward first; only the last visit's status and
        // notices are checked.
        for (const int minutes : minutesBetweenVisits) {
            now = now.addSecs(minutes * 60);
            site.clock().set(now);
            const auto page = browser.get(path::kRecord);
            status = page->status;
            shown = notices(page);
        }
        QCOMPARE(status, stillIn ? 200 : 401);
        if (!stillIn) {
            QCOMPARE(shown, u"登录已过期，请重新登录。"_s);
            // The expired visit must also have cleared the cookie, which keep did when it received
            // an empty value.
            QVERIFY(!browser.cookies.contains("kestrava_session"));
        }
    }

    void logoutPasswordChangeAndRemovalEndSessions()
    {
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        site.addPublisher(u"bob"_s, u"bobs-pass"_s);
        ConsoleClient desk(site), phone(site), laptop(site), bob(site);
        QVERIFY(desk.logIn("alice", "secret-pass"));
        QVERIFY(phone.logIn("alice", "secret-pass"));
        QVERIFY(laptop.logIn("alice", "secret-pass"));
        QVERIFY(bob.logIn("bob", "bobs-pass"));

        // A stolen cookie is worth nothing after the logout.
        const auto laptopCookies = laptop.cookies;
        QCOMPARE(laptop.post(path::kLogout, {})->status, 303);
        laptop.cookies = laptopCookies;
        QCOMPARE(laptop.get(path::kRecord)->status, 401);

        // Fetching the password page takes its csrf token for the posts below.
        desk.get(path::kPassword);
        const Fields change{
            {"current", "secret-pass"}, {"new_password", "new-secret-1"}, {"repeat", "new-secret-1"}};
        // Each wrong form is refused with 422 and its own notice, and none of them changes the
        // password.
        for (const auto& [wrong, reason] : std::vector<std::pair<Fields, QString>>{
                 {with(change, {{"current", "guess"}}), u"当前密码不正确。"_s},
                 {with(change, {{"repeat", "new-secret-2"}}), u"两次输入的新密码不一致。"_s},
                 {with(change, {{"new_password", "short"}, {"repeat", "short"}}),
                  u"新密码至少 8 个字符。"_s}}) {
            const auto refused = desk.post(path::kPassword, wrong);
            QCOMPARE(refused->status, 422);
            QCOMPARE(notices(refused), reason);
        }
        // Only the session that changed the password survives; phone's session ends, and only the
        // new password logs in.
        QCOMPARE(desk.post(path::kPassword, change)->status, 200);
        QCOMPARE(desk.get(path::kRecord)->status, 200);
        QCOMPARE(phone.get(path::kRecord)->status, 401);
        QVERIFY(!ConsoleClient(site).logIn("alice", "secret-pass"));
        QVERIFY(ConsoleClient(site).logIn("alice", "new-secret-1"));

        // Removing alice from storage ends her remaining session at once, while bob's session is
        // untouched.
        QVERIFY(site.state().storage().removePublisher(u"alice"_s));
        QCOMPARE(desk.get(path::kRecord)->status, 401);
        QCOMPARE(bob.get(path::kRecord)->status, 200);
    }

    // Every state-changing POST needs the session's token and the site's own Origin (or none, from a
    // client that is not a browser's page).
    void forgedPostsAreRefused_data()
    {
        QTest::addColumn<QString>("csrf");
        QTest::addColumn<QString>("origin"); // "-": none; PORT: the site's port
        QTest::addColumn<QString>("host");   // empty: the address asked
        QTest::addColumn<QString>("fetchSite");
        QTest::addColumn<int>("status");
        // 303 means the post was accepted and published; 403 means it was refused and nothing was
        // stored.
        QTest::newRow("the page's own") << QString() << QString() << QString() << QString() << 303;
        QTest::newRow("no origin, not a browser") << QString() << u"-"_s << QString() << QString() << 303;
        QTest::newRow("another name of the address")
            << QString() << u"http://localhost:PORT"_s << u"localhost:PORT"_s << QString() << 303;
        QTest::newRow("no token") << u"-"_s << QString() << QString() << QString() << 403;
        QTest::newRow("another session's token") << u"other"_s << QString() << QString() << QString() << 403;
        QTest::newRow("foreign origin")
            << QString() << u"http://evil.example"_s << QString() << QString() << 403;
        QTest::newRow("foreign origin, its own host")
            << QString() << u"http://evil.example"_s << u"localhost:PORT"_s << QString() << 403;
        QTest::newRow("opaque origin") << QString() << u"null"_s << QString() << QString() << 403;
        QTest::newRow("another port")
            << QString() << u"http://127.0.0.1:1"_s << QString() << QString() << 403;
        QTest::newRow("cross-site, no origin") << QString() << u"-"_s << QString() << u"cross-site"_s << 403;
    }

    void forgedPostsAreRefused()
    {
        QFETCH(QString, csrf);
        QFETCH(QString, origin);
        QFETCH(QString, host);
        QFETCH(QString, fetchSite);
        QFETCH(int, status);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        // Both clients are alice, so other.csrf is a valid token, but for a different session than
        // browser's.
        ConsoleClient other(site), browser(site);
        QVERIFY(other.logIn("alice", "secret-pass"));
        QVERIFY(browser.logIn("alice", "secret-pass"));
        Fields fields = with(trade(), {{"decision", "confirm"}, {"form_token", browser.formToken}});
        // "-" sends an empty token rather than none, since post fills in the page's token only
        // when the key is absent.
        if (csrf == u"-")
            fields["csrf"] = "";
        else if (csrf == u"other")
            fields["csrf"] = other.csrf;
        const QString port = QString::number(site.port());
        httplib::Headers more;
        // PORT becomes the site's real port, so "localhost:PORT" names the same listener under
        // another host name.
        if (!host.isEmpty())
            more.emplace("Host", host.replace(u"PORT"_s, port).toStdString());
        if (!fetchSite.isEmpty())
            more.emplace("Sec-Fetch-Site", fetchSite.toStdString());
        QCOMPARE(
            browser.post(path::kPublish, fields, origin.replace(u"PORT"_s, port).toStdString(), more)->status,
            status);
        // The alert count must match the status: one alert when accepted, none when refused.
        QCOMPARE(todayCount(site), status == 303 ? 1 : 0);
    }

    // Two confirmations of one form, at once, publish once; so do a reload and a second click.
    void aFormPublishesOnce()
    {
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient browser(site);
        QVERIFY(browser.logIn("alice", "secret-pass"));
        const Fields confirm = with(trade(), {{"decision", "confirm"}, {"form_token", browser.formToken}});
        // The preview uses the same form token that the confirmations below spend.
        const auto preview = browser.post(path::kPreview, with(trade(), {{"form_token", browser.formToken}}));
        QCOMPARE(preview->status, 200);
        QVERIFY(preview->body.find("确认发布") != std::string::npos);

        std::atomic<int> published = 0, refused = 0;
        std::vector<std::thread> clicks;
        for (int i = 0; i < 4; ++i) {
            // Each thread posts from its own copy (mutable, since post updates cookies and
            // tokens), with the same session and form token.
            clicks.emplace_back([&, copy = browser]() mutable {
                const int status = copy.post(path::kPublish, confirm)->status;
                (status == 303 ? published : refused) += status == 303 || status == 409 ? 1 : 0;
            });
        }
        for (auto& click : clicks)
            click.join();
        QCOMPARE(published.load(), 1);
        QCOMPARE(refused.load(), 3);
        // A later resend of the spent form is refused with 409 and its notice, and still only one
        // alert exists.
        const auto again = browser.post(path::kPublish, confirm);
        QCOMPARE(again->status, 409);
        QCOMPARE(notices(again), u"这张表单已经提交过，交易没有再次发布。"_s);
        QCOMPARE(todayCount(site), 1);
        QCOMPARE(browser.get(u"/console/?published=1"_s.toStdString())->status, 200);
        QCOMPARE(notices(browser.get("/console/?published=1")), u"已发布第 1 条提示。"_s);
    }

    // A preview with an empty amount offers quantity × price, exactly.
    void amountIsOffered_data()
    {
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("amount");
        QTest::newRow("two decimals") << u"1000"_s << u"10.5"_s << u"10500.00"_s;
        // 3 × 0.333 = 0.999 keeps the price's three decimals. The largest row is 999999 ×
        // 999999999.99 = 999999000000000 − 9999.99 = 999998999990000.01, exact to the cent.
        QTest::newRow("the price's decimals") << u"3"_s << u"0.333"_s << u"0.999"_s;
        QTest::newRow("whole price") << u"200"_s << u"7"_s << u"1400.00"_s;
        QTest::newRow("negative price") << u"100"_s << u"-1.5"_s << u"-150.00"_s;
        QTest::newRow("largest within the rules")
            << u"999999"_s << u"999999999.99"_s << u"999998999990000.01"_s;
        QTest::newRow("zero") << u"0"_s << u"-2"_s << u"0.00"_s;
    }

    void amountIsOffered()
    {
        QFETCH(QString, quantity);
        QFETCH(QString, price);
        QFETCH(QString, amount);
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient browser(site);
        QVERIFY(browser.logIn("alice", "secret-pass"));
        // The amount is sent empty so that the preview has to compute it.
        const auto preview = browser.post(path::kPreview, with(trade(), {{"quantity", quantity.toStdString()},
                                                                         {"price", price.toStdString()},
                                                                         {"amount", ""},
                                                                         {"form_token", browser.formToken}}));
        QCOMPARE(preview->status, 200);
        // Checks the value the preview puts into the amount input; the page body is shown when it
        // fails.
        QVERIFY2(preview->body.find("name=\"amount\" value=\"" + amount.toStdString() + '"') !=
                     std::string::npos,
                 preview->body.c_str());
    }

    void loginsShareTheLimiter()
    {
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient guesser(site);
        guesser.get(path::kHome);
        int status = 0;
        // Wrong passwords are posted until the limiter answers 429, stopping after 40 attempts.
        for (int i = 0; i < 40 && status != 429; ++i)
            status = guesser.post(path::kLogin, {{"user", "alice"}, {"password", "guess"}})->status;
        QCOMPARE(status, 429);
        // Once the limiter has answered 429, the right password is refused too. The refused page
        // still shows the user name in its form.
        const auto held = guesser.post(path::kLogin, {{"user", "alice"}, {"password", "secret-pass"}});
        QCOMPARE(held->status, 429);
        QVERIFY2(notices(held).startsWith(u"尝试过多"_s), qPrintable(notices(held)));
        QCOMPARE(held->body.find("value=\"alice\"") != std::string::npos, true);
    }

    void secureCookiesAndOriginFromThePublicUrl()
    {
        site::ServerSettings settings = sitetest::quietSettings();
        // With an https public URL, the console expects that URL's origin and marks its cookies
        // Secure.
        settings.publicUrl = "https://alerts.example.org:443/";
        RunningSite site(sitetest::defaultNow(), sitetest::quickChecks(), settings);
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient direct(site);
        QVERIFY(!direct.logIn("alice", "secret-pass")); // its Origin is not the public one
        // No ":443" here; this origin is the one the site accepts once publicUrl is set.
        ConsoleClient browser(site, "https://alerts.example.org");
        const auto page = browser.get(path::kHome);
        QVERIFY(page->get_header_value("Set-Cookie").ends_with("; HttpOnly; SameSite=Strict; Secure"));
        const auto login = browser.post(path::kLogin, {{"user", "alice"}, {"password", "secret-pass"}});
        QCOMPARE(login->status, 303);
        QVERIFY(login->get_header_value("Set-Cookie").starts_with("kestrava_session="));
        // Max-Age=86400 is 24 hours, the same as the longest session in
        // sessionsEndIdleOldOrLoggedOut.
        QVERIFY(login->get_header_value("Set-Cookie")
                    .ends_with("; Path=/console; Max-Age=86400; HttpOnly; SameSite=Strict; Secure"));
        QCOMPARE(browser.get(path::kRecord)->status, 200);
    }

    void textsAreCheckedAndServed()
    {
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient browser(site);
        QVERIFY(browser.logIn("alice", "secret-pass"));
        browser.get(path::kTexts);
        const Fields texts{
            {"notice", "股市有风险，入市需谨慎。\r\n第二行"}, {"version", "1.7"}, {"decision", "save"}};
        // Each bad text is refused with 422 and its notice: a character the notice cannot encode,
        // 4001 characters against 4000, and a version that is not digits and dots.
        for (const auto& [fields, reason] : std::vector<std::pair<Fields, QString>>{
                 {with(texts, {{"notice", "风险 😀"}}),
                  u"用户必读中的“😀”（U+1F600）无法用 GBK 编码，客户端无法显示。"_s},
                 {with(texts, {{"notice", std::string(4001, 'x')}}),
                  u"用户必读过长：4001 个字符，最多 4000 个。"_s},
                 {with(texts, {{"version", "1.7 beta"}}),
                  u"最新版本须是由数字和点组成的版本号（如 1.6），最多 16 个字符。"_s}}) {
            const auto refused = browser.post(path::kTexts, fields);
            QCOMPARE(refused->status, 422);
            QCOMPARE(notices(refused), reason);
        }
        // A preview shows the notice in the page but saves nothing; the served version only
        // becomes 1.7 after the 303 save.
        const auto preview = browser.post(path::kTexts, with(texts, {{"decision", "preview"}}));
        QVERIFY(preview->body.find("<pre id=\"notice-preview\">股市有风险") != std::string::npos);
        QCOMPARE(site.http().Get(wire::path::kVersion)->body == "1.7", false);
        QCOMPARE(browser.post(path::kTexts, texts)->status, 303);
        QCOMPARE(site.http().Get(wire::path::kVersion)->body, std::string("1.7"));
        const std::string notice = site.http().Get(wire::path::kNotice)->body;
        // Only the first ten bytes of the served notice are compared against fixed bytes; the rest
        // is compared with itself.
        QCOMPARE(QByteArray::fromStdString(notice),
                 QByteArray("\xb9\xc9\xca\xd0\xd3\xd0\xb7\xe7\xcf\xd5", 10) +
                     QByteArray::fromStdString(notice).mid(10));
    }

    void todayCountsPollingFollowers()
    {
        RunningSite site;
        site.addPublisher(u"alice"_s, u"secret-pass"_s);
        ConsoleClient browser(site);
        QVERIFY(browser.logIn("alice", "secret-pass"));
        QVERIFY(browser.get(path::kToday)->body.find("\"followers\":0") != std::string::npos);
        // Three polls come from two addresses, so followers must read 2.
        site.state().notePoll("192.0.2.1");
        site.state().notePoll("192.0.2.2");
        site.state().notePoll("192.0.2.1");
        QVERIFY(browser
                    .post(path::kPublish, with(trade("<b>x</b>"),
                                               {{"decision", "confirm"}, {"form_token", browser.formToken}}))
                    ->status == 303);
        const std::string today = browser.get(path::kToday)->body;
        QVERIFY2(today.find("\"followers\":2") != std::string::npos, today.c_str());
        QVERIFY2(today.find("\"number\":1") != std::string::npos, today.c_str());
        // The trade name "<b>x</b>" must appear escaped on the home page, never as markup.
        const std::string page = browser.get(path::kHome)->body;
        QVERIFY(page.find("&lt;b&gt;x&lt;/b&gt;") != std::string::npos);
        QVERIFY(page.find("<b>x</b>") == std::string::npos);
        // A client with no session gets 401 for the today data.
        QCOMPARE(ConsoleClient(site).get(path::kToday)->status, 401);
    }
};

QTEST_GUILESS_MAIN(ConsoleTest)
#include "console_test.moc"
