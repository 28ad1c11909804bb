/*
 * Builds the console's HTML pages as strings. Each public function assembles a page body and hands
 * it to page(), which wraps it in the shared head (the style sheet plus a deferred script) and a
 * top bar. The bar shows tabs, the publisher's name and a logout form only when a PageFrame is
 * given; the login page passes none. Every QString taken from a trade, a notice or a form is
 * escaped before it reaches the markup, and each POST form carries the frame's token in a hidden
 * "csrf" field. The publish form posts to the preview path, and the confirmation page resubmits
 * the same trade to the publish path.
 */
#include "site/console/console_pages.h"

#include "site/console/console_paths.h"
#include "site/console/html.h"
#include "site/console/trade_table.h"
#include "site/trade_rules.h"

#include <array>

namespace site::console {
namespace {

// A short name for escape(), so that every QString written into markup is escaped at a short call
// site.
std::string e(const QString& text) { return escape(text); }

// The title is copied into the title element as given, with no escaping, and the style and script
// links come from the console's path constants.
std::string head(const char* title)
{
    return std::string("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>") +
           title + " - Kestrava 交易员控制台</title>\n<link rel=\"stylesheet\" href=\"" + path::kStyle +
           "\">\n<script src=\"" + path::kScript + "\" defer></script>\n</head>\n<body>\n";
}

// The token is escaped like any other attribute value, and each POST form includes it under the
// name "csrf".
std::string csrfField(const std::string& csrf)
{
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(csrf) + "\">\n";
}

// With a null frame the bar holds only the brand; the login page passes null because it has no
// publisher or token to show.
std::string topBar(const PageFrame* frame)
{
    std::string out = "<header class=\"top\">\n<span class=\"brand\">Kestrava 交易员控制台</span>\n";
    if (!frame)
        return out + "</header>\n";
    using Tab = PageFrame::Tab;
    // The four tabs in display order, each with its Tab value, link and caption. The tab equal to
    // frame->tab gets aria-current, which marks it as the page being shown.
    const std::array<std::tuple<Tab, const char*, const char*>, 4> tabs{{
        {Tab::Publish, path::kHome, "发布"},
        {Tab::Record, path::kRecord, "成交记录"},
        {Tab::Texts, path::kTexts, "站点文字"},
        {Tab::Password, path::kPassword, "修改密码"},
    }};
    out += "<nav aria-label=\"控制台\">\n";
    for (const auto& [tab, link, text] : tabs) {
        out += std::string("<a href=\"") + link + '"' + (tab == frame->tab ? " aria-current=\"page\"" : "") +
               '>' + text + "</a>\n";
    }
    // Logout is a POST form carrying the csrf field rather than a plain link, so it passes the
    // same token check as the other state-changing requests.
    out += "</nav>\n<span class=\"who\">" + e(frame->publisher) + "</span>\n<form method=\"post\" action=\"" +
           path::kLogout + "\" class=\"logout\">\n" + csrfField(frame->csrf) +
           "<button type=\"submit\">退出</button>\n</form>\n</header>\n";
    return out;
}

// Writes the status paragraph, the alert paragraph, both or neither. An empty string writes
// nothing, so an empty Notices adds no markup at all.
std::string notices(const Notices& notices)
{
    std::string out;
    if (!notices.status.isEmpty())
        out += "<p role=\"status\" class=\"status\">" + e(notices.status) + "</p>\n";
    if (!notices.alert.isEmpty())
        out += "<p role=\"alert\" class=\"error\">" + e(notices.alert) + "</p>\n";
    return out;
}

// The frame may be null; the login page passes null and messagePage passes its own frame through.
std::string page(const char* title, const PageFrame* frame, const std::string& content)
{
    return head(title) + topBar(frame) + "<main>\n" + content + "</main>\n</body>\n</html>\n";
}

// One labelled input of the publish form, with its problem beside it.
std::string tradeInput(const TradeForm& form, int field, const char* mode)
{
    // The field index reads kTradeFieldNames, tradeCaptions() and tradeFields() in parallel, so
    // all three must list the fields in the same order. tradeFields yields pointers, which are
    // dereferenced here to get the current value.
    const char* name = kTradeFieldNames[static_cast<std::size_t>(field)];
    const QString caption = tradeCaptions().at(field);
    const QString value = *tradeFields(form.trade)[static_cast<std::size_t>(field)];
    const auto problem = form.problems.find(field);
    std::string out =
        "<div class=\"field\">\n<label for=\"" + std::string(name) + "\">" + e(caption) + "</label>\n";
    std::string attributes = std::string(" id=\"") + name + "\" name=\"" + name + '"';
    // When the field has a problem, aria-describedby points at "<name>-error". That is the id
    // given to the error span written below, so the two stay linked through the same name.
    if (problem != form.problems.end())
        attributes += std::string(" aria-invalid=\"true\" aria-describedby=\"") + name + "-error\"";
    // Operation is a select with two fixed options, and the option equal to the current value is
    // marked selected. If the value matches neither option, none is marked and the browser shows
    // the first.
    if (field == TradeField::Operation) {
        out += "<select" + attributes + ">\n";
        for (const QString& option : {QStringLiteral("买入"), QStringLiteral("卖出")}) {
            out +=
                "<option" + std::string(option == value ? " selected" : "") + '>' + e(option) + "</option>\n";
        }
        out += "</select>\n";
    } else {
        // A null mode omits inputmode entirely. The value is echoed back escaped, so a rejected
        // form keeps what was typed.
        out += "<input" + attributes + " value=\"" + e(value) + "\" autocomplete=\"off\"" +
               (mode ? std::string(" inputmode=\"") + mode + '"' : std::string()) + ">\n";
    }
    if (problem != form.problems.end())
        out += std::string("<span class=\"field-error\" id=\"") + name + "-error\">" + e(problem->second) +
               "</span>\n";
    return out + "</div>\n";
}

// Writes every trade field again as a hidden input, under the same names as the publish form's
// inputs. The confirm form therefore resubmits exactly the values shown on the confirmation page.
std::string hiddenTrade(const TradeRecord& trade)
{
    std::string out;
    const auto fields = tradeFields(trade);
    for (int field = 0; field < kTradeFields; ++field) {
        out += std::string("<input type=\"hidden\" name=\"") +
               kTradeFieldNames[static_cast<std::size_t>(field)] + "\" value=\"" +
               e(*fields[static_cast<std::size_t>(field)]) + "\">\n";
    }
    return out;
}

std::string rowClass(RowColour colour)
{
    // An empty class name yields no attribute at all, rather than an empty class="".
    const std::string name = colourClass(colour);
    return name.empty() ? std::string() : " class=\"" + name + '"';
}

std::string todayList(const TodayView& today)
{
    std::string out = "<section aria-labelledby=\"today-title\" class=\"today\">\n"
                      "<h2 id=\"today-title\">今日提示</h2>\n<p id=\"followers\">正在接收的客户端：" +
                      std::to_string(today.followers) + "</p>\n";
    // The empty-state paragraph and the list are both written every time, with one of them hidden
    // or empty. The page therefore has the same ids (followers, today-empty, today-list) whether
    // or not any alerts exist yet.
    out += "<p id=\"today-empty\"" + std::string(today.alerts.empty() ? "" : " hidden") +
           ">今天还没有提示。</p>\n";
    // Together with reversed, each item's value comes from alert.number, so the list shows the
    // alerts' own numbers. With the alerts newest first, numbers 3, 2 and 1 appear counting down.
    out += "<ol id=\"today-list\" reversed aria-live=\"polite\">\n";
    for (const TodayAlert& alert : today.alerts) {
        out += "<li value=\"" + std::to_string(alert.number) + '"' + rowClass(alertColour(alert.message)) +
               "><span class=\"time\">" + e(alert.time) + "</span> <span class=\"message\">" +
               e(alert.message) + "</span></li>\n";
    }
    return out + "</ol>\n</section>\n";
}

} // namespace

// The user name is echoed back escaped, so a failed login keeps it filled in. The password input
// is never given a value.
std::string loginPage(const LoginView& view)
{
    std::string content = "<h1>登录</h1>\n" + notices(view.notices);
    content +=
        std::string("<form method=\"post\" action=\"") + path::kLogin + "\" class=\"login\">\n" +
        csrfField(view.csrf) +
        "<div class=\"field\">\n<label for=\"user\">用户名</label>\n<input id=\"user\" name=\"user\" "
        "autocomplete=\"username\" required autofocus value=\"" +
        e(view.user) +
        "\">\n</div>\n<div class=\"field\">\n<label for=\"password\">密码</label>\n<input id=\"password\" "
        "name=\"password\" type=\"password\" autocomplete=\"current-password\" required>\n</div>\n"
        "<div class=\"actions\"><button type=\"submit\" class=\"primary\">登录</button></div>\n</form>\n";
    return page("登录", nullptr, content);
}

std::string publishPage(const PageFrame& frame, const TradeForm& form, const TodayView& today,
                        const Notices& pageNotices)
{
    std::string content = notices(pageNotices);
    content += "<section aria-labelledby=\"publish-title\" class=\"publish\">\n<h1 "
               "id=\"publish-title\">发布成交</h1>\n";
    // novalidate turns off the browser's own checks, so each input reaches the server and its
    // problems come back through form.problems beside each field. form_token is a separate hidden
    // value from the csrf field.
    content += std::string("<form method=\"post\" action=\"") + path::kPreview +
               "\" class=\"trade\" novalidate>\n" + csrfField(frame.csrf) +
               "<input type=\"hidden\" name=\"form_token\" value=\"" + escape(form.formToken) +
               "\">\n<div class=\"fields\">\n";
    // The keyboard a phone shows for each field: digits for the code and quantities, a decimal point
    // for the prices.
    const std::array<const char*, kTradeFields> modes{nullptr,   "numeric", nullptr,   nullptr, "numeric",
                                                      "numeric", "decimal", "decimal", nullptr};
    // modes holds one entry per field and is indexed by the same field number, so it must follow
    // the order of kTradeFieldNames.
    for (int field = 0; field < kTradeFields; ++field)
        content += tradeInput(form, field, modes[static_cast<std::size_t>(field)]);
    content +=
        "</div>\n<p class=\"hint\" id=\"amount-hint\">成交金额留空时按成交数量 × 成交均价计算。</p>\n"
        "<div class=\"actions\"><button type=\"submit\" class=\"primary\">发布</button></div>\n</form>\n"
        "</section>\n";
    content += todayList(today);
    return page("发布", &frame, content);
}

std::string confirmPage(const PageFrame& frame, const TradeRecord& trade, const std::string& formToken)
{
    // The preview row uses the same message and the same alertColour class that followers get. The
    // form offers confirm and cancel as values of "decision", together with the caller's form
    // token and the trade as hidden fields.
    const QString message = alertMessage(trade);
    std::string content =
        "<h1>确认发布</h1>\n<p>跟随者的客户端将这样显示这条提示：</p>\n"
        "<table id=\"alert-preview\" class=\"alerts\">\n<thead><tr><th scope=\"col\">日期</th>"
        "<th scope=\"col\">提示信息</th></tr></thead>\n<tbody><tr" +
        rowClass(alertColour(message)) + "><td>" + e(trade.time) + "</td><td>" + e(message) +
        "</td></tr></tbody>\n</table>\n"
        "<p class=\"warning\">提示一旦发出，跟随者就会收到，无法撤回。</p>\n<dl class=\"trade\">\n";
    const auto fields = tradeFields(trade);
    for (int field = 0; field < kTradeFields; ++field) {
        content += "<dt>" + e(tradeCaptions().at(field)) + "</dt><dd>" +
                   e(*fields[static_cast<std::size_t>(field)]) + "</dd>\n";
    }
    content += std::string("</dl>\n<form method=\"post\" action=\"") + path::kPublish +
               "\" class=\"confirm\">\n" + csrfField(frame.csrf) +
               "<input type=\"hidden\" name=\"form_token\" value=\"" + escape(formToken) + "\">\n" +
               hiddenTrade(trade) +
               "<div class=\"actions\"><button type=\"submit\" name=\"decision\" value=\"confirm\" "
               "class=\"primary\">确认发布</button>\n<button type=\"submit\" name=\"decision\" "
               "value=\"cancel\">取消</button></div>\n</form>\n";
    return page("确认发布", &frame, content);
}

std::string recordPage(const PageFrame& frame, const std::vector<QStringList>& rows, int sortColumn,
                       bool ascending)
{
    // The count is rows.size(); the thirty-trading-day span is fixed text here and is not derived
    // from the rows.
    std::string content = "<h1>成交记录</h1>\n<p>最近 30 个交易日的成交，共 " + std::to_string(rows.size()) +
                          " 笔。 <a href=\"" + path::kRecordCsv + "\" download>导出 CSV</a></p>\n";
    content += "<div class=\"scroll\">\n<table id=\"record\" class=\"record\">\n<thead><tr>\n";
    const QStringList& captions = tradeCaptions();
    for (int column = 0; column < captions.size(); ++column) {
        const bool sorted = column == sortColumn;
        // Clicking the column already sorted ascending asks for descending; any other click asks
        // for ascending. For example, with sortColumn 2 ascending, column 2 links to order=desc
        // and every other column links to order=asc. The ampersand is written as &amp; inside the
        // href.
        const bool nextAscending = !(sorted && ascending);
        content += "<th scope=\"col\"" +
                   std::string(sorted ? (ascending ? " aria-sort=\"ascending\"" : " aria-sort=\"descending\"")
                                      : "") +
                   "><a href=\"" + path::kRecord + "?sort=" + std::to_string(column) +
                   "&amp;order=" + (nextAscending ? "asc" : "desc") + "\">" + e(captions[column]) +
                   (sorted ? (ascending ? " ▲" : " ▼") : "") + "</a></th>\n";
    }
    content += "</tr></thead>\n<tbody>\n";
    for (const QStringList& row : rows) {
        content += "<tr" + rowClass(tradeRowColour(row)) + '>';
        // QStringList::value returns an empty string past the row's end, so a short row renders
        // empty cells, while columns beyond the captions are not shown.
        for (int column = 0; column < captions.size(); ++column)
            content += "<td>" + e(row.value(column)) + "</td>";
        content += "</tr>\n";
    }
    content += "</tbody>\n</table>\n</div>\n";
    if (rows.empty())
        content += "<p>最近 30 个交易日没有成交。</p>\n";
    return page("成交记录", &frame, content);
}

std::string textsPage(const PageFrame& frame, const TextsForm& form, const Notices& pageNotices)
{
    std::string content =
        "<h1>站点文字</h1>\n" + notices(pageNotices) +
        "<p>客户端启动时显示“用户必读”，并按“最新版本”检查更新。保存后，每个实例在一秒内提供新文字。</p>\n";
    // The preview shows the notice inside a pre element, so its line breaks stay as typed. The
    // same values also refill the form below it.
    if (form.preview) {
        content += "<section aria-labelledby=\"preview-title\" class=\"preview\">\n<h2 "
                   "id=\"preview-title\">预览</h2>\n"
                   "<pre id=\"notice-preview\">" +
                   e(form.notice) + "</pre>\n<p>最新版本：<span id=\"version-preview\">" + e(form.version) +
                   "</span></p>\n</section>\n";
    }
    content += std::string("<form method=\"post\" action=\"") + path::kTexts + "\" class=\"texts\">\n" +
               csrfField(frame.csrf) +
               "<div class=\"field\">\n<label for=\"notice\">用户必读</label>\n<textarea id=\"notice\" "
               "name=\"notice\" rows=\"12\">" +
               e(form.notice) +
               "</textarea>\n</div>\n<div class=\"field\">\n<label for=\"version\">最新版本</label>\n<input "
               "id=\"version\" name=\"version\" inputmode=\"decimal\" value=\"" +
               e(form.version) +
               "\">\n</div>\n<div class=\"actions\"><button type=\"submit\" name=\"decision\" "
               "value=\"preview\">预览</button>\n<button type=\"submit\" name=\"decision\" value=\"save\" "
               "class=\"primary\">保存</button></div>\n</form>\n";
    return page("站点文字", &frame, content);
}

std::string passwordPage(const PageFrame& frame, const Notices& pageNotices)
{
    // Builds one required password input. The names current, new_password and repeat are the names
    // under which the POST carries the three values.
    const auto field = [](const char* name, const char* label, const char* complete) {
        return std::string("<div class=\"field\">\n<label for=\"") + name + "\">" + label +
               "</label>\n<input id=\"" + name + "\" name=\"" + name +
               "\" type=\"password\" autocomplete=\"" + complete + "\" required>\n</div>\n";
    };
    std::string content =
        "<h1>修改密码</h1>\n" + notices(pageNotices) +
        "<p>新密码至少 8 个字符。修改后，你在其他地方的登录都将退出。</p>\n" +
        std::string("<form method=\"post\" action=\"") + path::kPassword + "\" class=\"password\">\n" +
        csrfField(frame.csrf) + field("current", "当前密码", "current-password") +
        field("new_password", "新密码", "new-password") + field("repeat", "再次输入新密码", "new-password") +
        "<div class=\"actions\"><button type=\"submit\" class=\"primary\">修改密码</button></div>\n"
        "</form>\n";
    return page("修改密码", &frame, content);
}

std::string messagePage(const PageFrame* frame, const QString& title, const Notices& pageNotices,
                        const QString& linkText, const char* link)
{
    // The UTF-8 bytes are held in titleText so that constData() stays valid while page() copies
    // it. The link is inserted as given, while the title and link text are escaped.
    const QByteArray titleText = title.toUtf8();
    const std::string content = "<h1>" + e(title) + "</h1>\n" + notices(pageNotices) + "<p><a href=\"" +
                                link + "\">" + e(linkText) + "</a></p>\n";
    return page(titleText.constData(), frame, content);
}

} // namespace site::console
