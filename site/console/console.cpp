/*
 * Serves the publisher's web console. answer wraps each request in a Visit, finds the session
 * through the hash of the session cookie, and hands the Visit to route, which picks one handler by
 * path and method; asset serves the stylesheet and script built into the program. A POST made with
 * a session must pass an origin check and carry a token derived from the session secret. Before
 * login, a separate login cookie plays that part. Publishing goes through a confirm step and
 * spends a single-use form token stored by its hash, so the same form cannot publish twice.
 * Answers from answer carry the security headers with no-store, and assets carry them with
 * no-cache.
 */
#include "site/console/console.h"

#include "site/console/console_paths.h"
#include "site/console/form_fields.h"
#include "site/console/secrets.h"
#include "site/console/text_checks.h"
#include "site/console/trade_table.h"
#include "site/password_hash.h"
#include "site/text_files.h"
#include "site/trade_rules.h"
#include "wire/site_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <array>
#include <stdexcept>

namespace site::console {
namespace {

constexpr char kSessionCookie[] = "kestrava_session";
constexpr char kLoginCookie[] = "kestrava_login";
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr int kShortestPassword = 8;

http::Response html(int status, std::string body) { return {status, kHtml, std::move(body), nullptr}; }

// 303 makes the browser follow with a GET, so reloading the page after a POST does not send the
// form again.
http::Response redirect(std::string to)
{
    return {303, "text/plain; charset=utf-8", "see " + to + "\n", nullptr, {{"Location", to}}};
}

// The headers every answer of the console carries: no script but our own file, no framing, no
// guessing of types, no address of a console page sent to another site, and nothing kept in a cache.
void addSecurityHeaders(http::Response& response, const char* caching)
{
    // Inserted at the front, ahead of any header already set, such as Location.
    response.headers.insert(
        response.headers.begin(),
        {{"Content-Security-Policy",
          "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "same-origin"},
         {"X-Frame-Options", "DENY"},
         {"Cache-Control", caching}});
}

std::string cookieLine(const char* name, const std::string& value, std::chrono::seconds maxAge, bool secure)
{
    // An empty value with Max-Age 0, as used to end a session, gives "kestrava_session=; Path=…;
    // Max-Age=0; HttpOnly; SameSite=Strict", which makes the browser delete the cookie.
    return std::string(name) + '=' + value + "; Path=" + path::kRoot +
           "; Max-Age=" + std::to_string(maxAge.count()) + "; HttpOnly; SameSite=Strict" +
           (secure ? "; Secure" : "");
}

// Whether a cookie's value looks like a secret of ours, so that anything else is never echoed.
bool secretShaped(const std::string& value)
{
    // A value of another length or alphabet is treated as if no cookie had been sent, so it is
    // never hashed or looked up.
    if (value.size() != 43)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

QString fieldProblemText(FieldFault fault, const QString& caption)
{
    // TooLong names the limit instead of the caption; the return after the switch covers a value
    // outside the enum.
    switch (fault) {
    case FieldFault::Empty:
        return QStringLiteral("请填写%1。").arg(caption);
    case FieldFault::TooLong:
        return QStringLiteral("不能超过 %1 个字符。").arg(kLongestTradeField);
    case FieldFault::ForbiddenCharacter:
        return QStringLiteral("不能含有“|”或控制字符。");
    case FieldFault::NotTime:
        return QStringLiteral("须是 yyyy-MM-dd HH:mm:ss 格式的时间，如 2026-12-14 09:35:00。");
    case FieldFault::NotWholeNumber:
        return QStringLiteral("须是整数，如 1000。");
    case FieldFault::NotDecimalNumber:
        return QStringLiteral("须是数字，如 10.50。");
    }
    return {};
}

TradeRecord tradeFrom(const FormFields& form)
{
    TradeRecord trade;
    // tradeFields gives one pointer per member of `trade`, and the loop pairs the i-th pointer
    // with the i-th name of kTradeFieldNames, trimming each value.
    const auto fields = tradeFields(trade);
    for (int field = 0; field < kTradeFields; ++field)
        *fields[static_cast<std::size_t>(field)] =
            form.value(QString::fromLatin1(kTradeFieldNames[static_cast<std::size_t>(field)])).trimmed();
    return trade;
}

// The decimal digits of `digits` × `factor`, without leading zeros ("0" for zero).
std::string multiplied(const QString& digits, std::uint64_t factor)
{
    // Schoolbook multiplication from the last digit: "1050" × 1000 produces the reversed digits
    // "0000501", which read back as "1050000". `digits` must hold only 0 to 9.
    std::string out;
    std::uint64_t carry = 0;
    for (auto digit = digits.crbegin(); digit != digits.crend(); ++digit) {
        const std::uint64_t value = static_cast<std::uint64_t>(digit->unicode() - u'0') * factor + carry;
        out.push_back(static_cast<char>('0' + value % 10));
        carry = value / 10;
    }
    for (; carry > 0; carry /= 10)
        out.push_back(static_cast<char>('0' + carry % 10));
    // Trailing zeros of the reversed text are the leading zeros of the number; one is kept so that
    // zero stays "0".
    while (out.size() > 1 && out.back() == '0')
        out.pop_back();
    return {out.rbegin(), out.rend()};
}

// quantity × price, exactly, with the price's decimals (two at least); nothing when either is not a
// number of the trade's formats.
std::optional<QString> suggestedAmount(const QString& quantity, const QString& price)
{
    TradeRecord probe;
    probe.quantity = quantity;
    probe.price = price;
    for (const TradeFault& fault : tradeFaults(probe)) {
        if (fault.field == TradeField::Quantity || fault.field == TradeField::Price)
            return std::nullopt;
    }
    // The sign is taken off first and put back at the end, so only digits reach multiplied.
    const bool negative = price.startsWith(u'-');
    const QString unsignedPrice = negative ? price.mid(1) : price;
    const qsizetype point = unsignedPrice.indexOf(u'.');
    const QString fraction = point < 0 ? QString() : unsignedPrice.mid(point + 1);
    // Quantity "1000" and price "10.5" give fraction "5", decimals 2 and digits "1050"; the
    // product "1050000" becomes "10500.00".
    const qsizetype decimals = std::max<qsizetype>(2, fraction.size());
    const QString digits =
        (point < 0 ? unsignedPrice : unsignedPrice.left(point)) + fraction.leftJustified(decimals, u'0');
    // At most 12 digits of quantity: each step stays far within 64 bits.
    std::string text = multiplied(digits, quantity.toULongLong());
    // Quantity "0" and price "0.5" give "0"; it is padded to "000" so that "0.00" has a digit
    // before the point.
    if (text.size() <= static_cast<std::size_t>(decimals))
        text.insert(0, static_cast<std::size_t>(decimals) + 1 - text.size(), '0');
    text.insert(text.size() - static_cast<std::size_t>(decimals), 1, '.');
    // A negative price times quantity 0 gives "0.00", not "-0.00".
    const bool zero = text.find_first_not_of("0.") == std::string::npos;
    return QString::fromLatin1((negative && !zero ? "-" : "") + text);
}

std::map<int, QString> tradeProblems(const TradeRecord& trade)
{
    std::map<int, QString> problems;
    // emplace keeps the first fault of a field, so each field shows one message.
    for (const TradeFault& fault : tradeFaults(trade))
        problems.emplace(fault.field, fieldProblemText(fault.fault, tradeCaptions().at(fault.field)));
    return problems;
}

const Notices kFixTheFields{{}, QStringLiteral("请更正标出的字段。")};

QString noticeName() { return fileServedAt(wire::path::kNotice); }
QString versionName() { return fileServedAt(wire::path::kVersion); }

} // namespace

// The state of one request, shared by route and the handler it picks; `request` and `peer` are
// references, valid only during answer.
struct Console::Visit {
    const http::Request& request;
    const http::Peer& peer;
    FormFields form;                   // the POST body's fields
    std::optional<std::string> secret; // the session cookie's value, when it has our shape
    std::optional<ConsoleSession> session;
    PageFrame frame;
    std::vector<std::pair<std::string, std::string>> cookies; // Set-Cookie lines to send

    bool get() const { return request.method == "GET"; }
    bool post() const { return request.method == "POST"; }
    // The queued Set-Cookie lines are moved out, so this is called once per Visit.
    http::Response withCookies(http::Response response)
    {
        for (auto& line : cookies)
            response.headers.push_back(std::move(line));
        return response;
    }
};

Console::Console(SiteState& state, ConsoleSettings settings)
    : state_(state)
    , settings_(std::move(settings))
{
    if (!settings_.publicUrl.empty()) {
        QUrl url(QString::fromStdString(settings_.publicUrl));
        const QString scheme = url.scheme().toLower();
        secureCookies_ = scheme == u"https";
        if ((scheme == u"https" && url.port() == 443) || (scheme == u"http" && url.port() == 80))
            url.setPort(-1);
        QString host = url.host(QUrl::FullyEncoded).toLower();
        // An IPv6 host comes back from QUrl without brackets, and an Origin header writes it with
        // them.
        if (host.contains(u':'))
            host = u'[' + host + u']';
        publicOrigin_ = (scheme + QStringLiteral("://") + host +
                         (url.port() == -1 ? QString() : u':' + QString::number(url.port())))
                            .toStdString();
    }
}

// The root itself and every path under kHome belong to the console.
bool Console::serves(std::string_view path) { return path == path::kRoot || path.starts_with(path::kHome); }

std::optional<http::Response> Console::asset(const http::Request& request)
{
    // Read once from the resources that the build put into the program.
    static const auto load = [](const char* name) {
        QFile file(QStringLiteral(":/console/") + QLatin1StringView(name));
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error(std::string("the console's resource is missing: ") + name);
        return file.readAll().toStdString();
    };
    static const std::string style = load("console.css");
    static const std::string script = load("console.js");
    const std::string& path = request.path;
    const bool isStyle = path == path::kStyle;
    if (!isStyle && path != path::kScript)
        return std::nullopt;
    if (request.method != "GET")
        return http::statusResponse(405);
    http::Response response{200, isStyle ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8",
                            isStyle ? style : script, nullptr};
    // no-cache lets a browser keep the files but check them again before each use.
    addSecurityHeaders(response, "no-cache");
    return response;
}

http::Response Console::answer(const http::Request& request, const http::Peer& peer)
{
    http::Response response;
    try {
        Visit visit{request, peer, {}, {}, {}, {}, {}};
        // Only POST bodies are read as fields; query strings are read by the handlers through
        // FormFields::query.
        if (visit.post())
            visit.form = FormFields::parse(request.body);
        if (auto secret = cookie(request, kSessionCookie); secret && secretShaped(*secret))
            visit.secret = std::move(*secret);
        if (visit.secret) {
            const QDateTime at = now();
            // Storage receives the hash, the current time and the instants idleLimit and ageLimit
            // before it, and returns nothing when it holds no live session for that hash.
            visit.session = state_.storage().touchSession(
                secretHash(*visit.secret), at, at.addSecs(-std::chrono::seconds(settings_.idleLimit).count()),
                at.addSecs(-std::chrono::seconds(settings_.ageLimit).count()));
            // The CSRF token is derived from the session secret, so every page of one session
            // carries the same token without storing it.
            if (visit.session)
                visit.frame = {visit.session->publisher, derivedToken("csrf", *visit.secret),
                               PageFrame::Tab::None};
            else // over or ended: the browser forgets it
                visit.cookies.emplace_back("Set-Cookie", cookieLine(kSessionCookie, {}, {}, secureCookies_));
        }
        response = visit.withCookies(route(visit));
    } catch (const StorageUnavailable&) {
        response = html(503, messagePage(nullptr, QStringLiteral("暂时无法使用"),
                                         {{}, QStringLiteral("站点的数据库暂时无法访问，请稍后再试。")},
                                         QStringLiteral("重试"), path::kHome));
    }
    addSecurityHeaders(response, "no-store");
    return response;
}

http::Response Console::route(Visit& visit)
{
    const std::string& path = visit.request.path;
    if (path == path::kRoot)
        return redirect(path::kHome);
    // A GET of the login path goes to home, which shows the login form or the console.
    if (path == path::kLogin)
        return visit.post() ? login(visit) : redirect(path::kHome);
    // The expired notice appears only when a well-formed session cookie came with the request but
    // storage knew no live session for it.
    const Notices expired{
        visit.secret && !visit.session ? QStringLiteral("登录已过期，请重新登录。") : QString(), {}};
    if (!visit.session) {
        // The script that polls this path gets JSON it can read, not a login page.
        if (path == path::kToday)
            return {401, "application/json", "{\"login\":true}\n", nullptr};
        if (path == path::kHome && visit.get())
            return loginPageFor(visit, 200, {}, expired);
        return loginPageFor(visit, 401, {},
                            expired.status.isEmpty() ? Notices{QStringLiteral("请先登录。"), {}} : expired);
    }
    if (visit.post()) {
        // Checked before any handler runs, so logout and every other POST made with a session
        // needs both the page's origin and the session's token.
        if (!sameOrigin(visit.request, visit.peer) ||
            !sameToken(visit.form.value(QStringLiteral("csrf")).toStdString(), visit.frame.csrf)) {
            return html(403, messagePage(&visit.frame, QStringLiteral("请求已拒绝"),
                                         {{}, QStringLiteral("这个请求不是从本站的页面发出的，已拒绝。")},
                                         QStringLiteral("返回控制台"), path::kHome));
        }
    }
    struct Route {
        const char* path;
        const char* method;
        http::Response (Console::*handler)(Visit&);
    };
    // An empty method accepts any method; kPassword answers GET and POST through one handler.
    static constexpr std::array<Route, 9> routes{{
        {path::kLogout, "POST", &Console::logout},
        {path::kPreview, "POST", &Console::preview},
        {path::kPublish, "POST", &Console::publish},
        {path::kToday, "GET", &Console::today},
        {path::kRecord, "GET", &Console::record},
        {path::kRecordCsv, "GET", &Console::recordCsv},
        {path::kTexts, "GET", &Console::texts},
        {path::kTexts, "POST", &Console::texts},
        {path::kPassword, "", &Console::changePassword},
    }};
    if (path == path::kHome) {
        if (!visit.get())
            return http::statusResponse(405);
        // "?published=7" shows alert 7 as published; text that is not a number shows 0.
        const QString published = FormFields::query(visit.request).value(QStringLiteral("published"));
        const Notices notices{
            published.isEmpty() ? QString() : QStringLiteral("已发布第 %1 条提示。").arg(published.toInt()),
            {}};
        return publishPageFor(visit, 200, {}, notices);
    }
    bool known = false;
    // A path may appear in several entries, as kTexts does; a path that matches with no matching
    // method gets 405, and a path that matches nothing gets 404.
    for (const Route& entry : routes) {
        if (path != entry.path)
            continue;
        known = true;
        if (*entry.method == '\0' || visit.request.method == entry.method)
            return (this->*entry.handler)(visit);
    }
    if (known)
        return http::statusResponse(405);
    return html(404, messagePage(&visit.frame, QStringLiteral("没有这个页面"), {},
                                 QStringLiteral("返回控制台"), path::kHome));
}

http::Response Console::loginPageFor(Visit& visit, int status, const QString& user, const Notices& notices)
{
    // The login cookie lives from the first login page until it expires, and its token guards the
    // login form before any session exists. A well-formed cookie is reused, so the pages of
    // several open tabs carry the same token.
    auto secret = cookie(visit.request, kLoginCookie);
    if (!secret || !secretShaped(*secret)) {
        secret = newSecret();
        visit.cookies.emplace_back("Set-Cookie",
                                   cookieLine(kLoginCookie, *secret, settings_.ageLimit, secureCookies_));
    }
    return html(status, loginPage({user, derivedToken("login", *secret), notices}));
}

http::Response Console::login(Visit& visit)
{
    const QString user = visit.form.value(QStringLiteral("user"));
    const auto loginSecret = cookie(visit.request, kLoginCookie);
    // The origin check comes first, and the token check second.
    if (!sameOrigin(visit.request, visit.peer))
        return loginPageFor(visit, 403, user,
                            {{}, QStringLiteral("这个请求不是从本站的页面发出的，已拒绝。")});
    if (!loginSecret || !secretShaped(*loginSecret) ||
        !sameToken(visit.form.value(QStringLiteral("csrf")).toStdString(),
                   derivedToken("login", *loginSecret)))
        return loginPageFor(visit, 403, user, {{}, QStringLiteral("登录表单已过期，请再试一次。")});
    // The peer address goes into the check, so it can count failures per client as well as per
    // user.
    const LoginCheck check =
        state_.checkLogin(user, visit.form.value(QStringLiteral("password")), visit.peer.address);
    switch (check.verdict) {
    case LoginCheck::Refused:
        return loginPageFor(visit, 401, user, {{}, QStringLiteral("用户名或密码错误。")});
    case LoginCheck::HeldBack:
        return loginPageFor(visit, 429, user,
                            {{}, QStringLiteral("尝试过多，请 %1 秒后再试。").arg(check.wait.count())});
    case LoginCheck::Busy:
        return loginPageFor(visit, 503, user, {{}, QStringLiteral("站点正忙，请稍后再试。")});
    case LoginCheck::Accepted:
        break;
    }
    const QDateTime at = now();
    Storage& storage = state_.storage();
    // Sessions and form tokens older than the limits are pruned at each successful login.
    storage.forgetStaleConsoleState(at.addSecs(-std::chrono::seconds(settings_.idleLimit).count()),
                                    at.addSecs(-std::chrono::seconds(settings_.ageLimit).count()));
    // Each login gets a new secret, so a cookie set before the login never becomes a session.
    const std::string secret = newSecret();
    // Storage holds only the hash; the raw secret exists only in the cookie.
    storage.saveSession(secretHash(secret), {user, at, at});
    visit.cookies.emplace_back("Set-Cookie", sessionCookie(secret));
    return redirect(path::kHome);
}

http::Response Console::logout(Visit& visit)
{
    // `secret` is set here, because route calls handlers only when a session was found, and a
    // session is looked up only from a secret.
    state_.storage().endSession(secretHash(*visit.secret));
    visit.cookies.emplace_back("Set-Cookie", cookieLine(kSessionCookie, {}, {}, secureCookies_));
    return redirect(path::kHome);
}

http::Response Console::publishPageFor(Visit& visit, int status, TradeForm form, const Notices& notices)
{
    visit.frame.tab = PageFrame::Tab::Publish;
    // Only a fresh form is prefilled with the current time and "买入"; a form sent back with
    // problems keeps what the publisher wrote.
    if (form.trade.time.isEmpty() && form.problems.empty()) {
        form.trade.time = state_.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        form.trade.operation = QStringLiteral("买入");
    }
    if (form.formToken.empty())
        form.formToken = newFormToken();
    return html(status, publishPage(visit.frame, form, todayView(), notices));
}

http::Response Console::preview(Visit& visit)
{
    TradeForm form{tradeFrom(visit.form), {}, visit.form.value(QStringLiteral("form_token")).toStdString()};
    // A blank amount is filled with quantity × price when both are valid; otherwise it stays blank
    // and gets its own fault.
    if (form.trade.amount.isEmpty())
        form.trade.amount = suggestedAmount(form.trade.quantity, form.trade.price).value_or(QString());
    form.problems = tradeProblems(form.trade);
    if (!form.problems.empty())
        return publishPageFor(visit, 422, std::move(form), kFixTheFields);
    if (form.formToken.empty())
        form.formToken = newFormToken();
    return html(200, confirmPage(visit.frame, form.trade, form.formToken));
}

http::Response Console::publish(Visit& visit)
{
    TradeForm form{tradeFrom(visit.form), {}, visit.form.value(QStringLiteral("form_token")).toStdString()};
    form.problems = tradeProblems(form.trade);
    // Any decision other than "confirm" goes back to the editable form, with 422 when it has
    // faults.
    if (visit.form.value(QStringLiteral("decision")) != u"confirm")
        return publishPageFor(visit, form.problems.empty() ? 200 : 422, std::move(form), {});
    if (!form.problems.empty())
        return publishPageFor(visit, 422, std::move(form), kFixTheFields);
    // useFormToken spends the token, so a second submission of the same confirm page ends here
    // with 409.
    if (form.formToken.empty() || !state_.storage().useFormToken(secretHash(form.formToken))) {
        return html(409, messagePage(&visit.frame, QStringLiteral("没有再次发布"),
                                     {{}, QStringLiteral("这张表单已经提交过，交易没有再次发布。")},
                                     QStringLiteral("返回发布页，查看今日提示"), path::kHome));
    }
    form.formToken.clear(); // used up: a form shown again gets a new one
    PublishOutcome outcome;
    try {
        // The token is already spent at this point, so an error from storage cannot be answered by
        // sending the same form again.
        outcome = state_.publishAs(visit.session->publisher, form.trade);
    } catch (const StorageUnavailable&) {
        return publishPageFor(
            visit, 503, std::move(form),
            {{}, QStringLiteral("站点的数据库没有应答。除非这笔交易出现在今日提示中，否则它没有发布。")});
    }
    if (!outcome.published)
        return publishPageFor(visit, 422, std::move(form), {{}, outcome.problem});
    // The redirect hands the alert number to home, which shows it as a notice.
    return redirect(std::string(path::kHome) + "?published=" + std::to_string(outcome.number));
}

TodayView Console::todayView()
{
    TodayView today;
    // Count 0 asks for every alert of the day.
    const AlertSlice slice = state_.alertsAfter(0);
    const QStringList lines = QString::fromStdString(slice.text).split(u'\n', Qt::SkipEmptyParts);
    // The loop runs backward, so the newest alert comes first; its number is its position in the
    // day, starting at 1.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        // Time is the text before the first "|" and the message the text after it; a line without
        // "|" becomes all time and no message, since left(-1) returns the whole line.
        const qsizetype bar = lines[i].indexOf(u'|');
        today.alerts.push_back(
            {static_cast<int>(i + 1), lines[i].left(bar), bar < 0 ? QString() : lines[i].mid(bar + 1)});
    }
    today.followers = state_.followersPolling();
    return today;
}

http::Response Console::today(Visit&)
{
    const TodayView today = todayView();
    QJsonArray alerts;
    for (const TodayAlert& alert : today.alerts) {
        alerts.append(QJsonObject{{QStringLiteral("number"), alert.number},
                                  {QStringLiteral("time"), alert.time},
                                  {QStringLiteral("message"), alert.message}});
    }
    const QJsonObject body{{QStringLiteral("day"), state_.today()},
                           {QStringLiteral("followers"), static_cast<qint64>(today.followers)},
                           {QStringLiteral("alerts"), alerts}};
    return {200, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
            nullptr};
}

http::Response Console::record(Visit& visit)
{
    visit.frame.tab = PageFrame::Tab::Record;
    const FormFields query = FormFields::query(visit.request);
    bool numbered = false;
    int column = query.value(QStringLiteral("sort")).toInt(&numbered);
    // A missing, non-numeric or out-of-range column falls back to sorting by time.
    if (!numbered || column < 0 || column >= kTradeFields)
        column = TradeField::Time;
    // Ascending unless the order is exactly "desc".
    const bool ascending = query.value(QStringLiteral("order")) != u"desc";
    auto rows = tradeRows(state_.history());
    sortTradeRows(rows, column, ascending);
    return html(200, recordPage(visit.frame, rows, column, ascending));
}

http::Response Console::recordCsv(Visit&)
{
    // The file name carries the day, such as "kestrava-record-<day>.csv".
    const std::string day = state_.today().toStdString();
    return {200,
            "text/csv; charset=utf-8",
            tradeCsv(tradeRows(state_.history())),
            nullptr,
            {{"Content-Disposition", "attachment; filename=\"kestrava-record-" + day + ".csv\""}}};
}

http::Response Console::texts(Visit& visit)
{
    visit.frame.tab = PageFrame::Tab::Texts;
    Storage& storage = state_.storage();
    if (visit.get()) {
        const bool saved = FormFields::query(visit.request).value(QStringLiteral("saved")) == u"1";
        const TextsForm form{storage.text(noticeName()).value_or(QString()),
                             storage.text(versionName()).value_or(QString()), false};
        return html(
            200,
            textsPage(visit.frame, form,
                      {saved ? QStringLiteral("已保存。每个实例将在一秒内提供新文字。") : QString(), {}}));
    }
    TextsForm form{visit.form.value(QStringLiteral("notice")),
                   visit.form.value(QStringLiteral("version")).trimmed(),
                   visit.form.value(QStringLiteral("decision")) == u"preview"};
    QStringList problems;
    for (const QString& problem : {noticeProblem(form.notice), versionProblem(form.version)}) {
        if (!problem.isEmpty())
            problems.append(problem);
    }
    if (!problems.isEmpty())
        return html(422, textsPage(visit.frame, form, {{}, problems.join(u' ')}));
    // A preview is checked like a save and shown, but nothing is stored.
    if (form.preview)
        return html(200, textsPage(visit.frame, form, {}));
    // The two texts are saved only after both pass their checks, then the browser is sent back
    // with ?saved=1.
    state_.setText(noticeName(), form.notice);
    state_.setText(versionName(), form.version);
    return redirect(std::string(path::kTexts) + "?saved=1");
}

http::Response Console::changePassword(Visit& visit)
{
    visit.frame.tab = PageFrame::Tab::Password;
    if (visit.get())
        return html(200, passwordPage(visit.frame, {}));
    const QString fresh = visit.form.value(QStringLiteral("new_password"));
    const auto refuse = [&](int status, const QString& reason) {
        return html(status, passwordPage(visit.frame, {{}, reason}));
    };
    // size() counts UTF-16 code units, so a character outside the BMP counts as two.
    if (fresh.size() < kShortestPassword)
        return refuse(422, QStringLiteral("新密码至少 %1 个字符。").arg(kShortestPassword));
    if (fresh != visit.form.value(QStringLiteral("repeat")))
        return refuse(422, QStringLiteral("两次输入的新密码不一致。"));
    const QString& publisher = visit.session->publisher;
    // The current password is checked through checkLogin, so wrong guesses here fall under the
    // same limits as failed logins.
    const LoginCheck check =
        state_.checkLogin(publisher, visit.form.value(QStringLiteral("current")), visit.peer.address);
    switch (check.verdict) {
    case LoginCheck::Refused:
        return refuse(422, QStringLiteral("当前密码不正确。"));
    case LoginCheck::HeldBack:
        return refuse(429, QStringLiteral("尝试过多，请 %1 秒后再试。").arg(check.wait.count()));
    case LoginCheck::Busy:
        return refuse(503, QStringLiteral("站点正忙，请稍后再试。"));
    case LoginCheck::Accepted:
        break;
    }
    Storage& storage = state_.storage();
    storage.savePublisher(publisher, hashPassword(fresh));
    // Every other session of the publisher ends; the hash passed in spares the session in use.
    storage.endSessionsOf(publisher, secretHash(*visit.secret));
    return html(200,
                passwordPage(visit.frame, {QStringLiteral("密码已修改。你在其他地方的登录都已退出。"), {}}));
}

bool Console::sameOrigin(const http::Request& request, const http::Peer& peer) const
{
    // The Origin header is compared with the public origin when one is set, otherwise with the
    // address the connection reached, then with the Host header.
    const auto origin = request.header("Origin");
    if (!origin) {
        // Browsers send Origin with every POST; one without it is not from a page of another site
        // unless its fetch metadata says so.
        const auto site = request.header("Sec-Fetch-Site");
        return !site || *site == "same-origin" || *site == "none";
    }
    // Once a public URL is configured, only its origin is accepted, and no other name of the site
    // is.
    if (!publicOrigin_.empty())
        return http::equalsIgnoringCase(*origin, publicOrigin_);
    if (http::equalsIgnoringCase(*origin, "http://" + peer.reached))
        return true;
    // Asked by another name of the same address ("localhost"): a browser sends the Host it asked,
    // and no page of another site can make it send ours with its own Origin.
    const auto host = request.header("Host");
    return host && http::equalsIgnoringCase(*origin, "http://" + std::string(*host));
}

std::string Console::sessionCookie(const std::string& secret) const
{
    return cookieLine(kSessionCookie, secret, settings_.ageLimit, secureCookies_);
}

std::string Console::newFormToken()
{
    // Only the hash is stored, with its time of issue, for useFormToken and the pruning at login.
    std::string token = newSecret();
    state_.storage().addFormToken(secretHash(token), now());
    return token;
}

} // namespace site::console
