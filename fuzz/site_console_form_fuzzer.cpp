// The console's reading of what a browser sends: a form body (or query) and a Cookie header, and
// what it makes of the fields: the trade's checks, the HTML escaping and the CSV export. The input is
// a Cookie header value, a NUL, then the form body.
#include "site/console/console_pages.h"
#include "site/console/form_fields.h"
#include "site/console/html.h"
#include "site/console/trade_table.h"
#include "site/trade_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    site::http::Request request;
    request.method = "POST";
    request.target = "/console/preview?" + std::string(input.substr(0, std::min<std::size_t>(nul, 256)));
    request.headers.emplace_back("Cookie", std::string(input.substr(0, nul)));
    request.body = nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1));
    (void)site::console::cookie(request, "kestrava_session");
    (void)site::console::FormFields::query(request);

    const auto form = site::console::FormFields::parse(request.body);
    site::TradeRecord trade;
    const auto fields = site::tradeFields(trade);
    for (std::size_t i = 0; i < fields.size(); ++i)
        *fields[i] = form.value(QString::fromLatin1(site::console::kTradeFieldNames[i]));
    (void)site::tradeFaults(trade);
    (void)site::tradeProblem(trade);

    for (const QString* field : fields) {
        const std::string escaped = site::console::escape(*field);
        if (escaped.find_first_of("<>\"'") != std::string::npos)
            std::abort(); // a character that could end an attribute or start a tag went through
    }
    const std::string csv = site::console::tradeCsv(
        {QStringList{trade.time, trade.code, trade.name, trade.operation, trade.quantity, trade.held,
                     trade.price, trade.amount, trade.market}});
    // No cell starts with a formula's first character, quoted or not.
    bool quoted = false, cellStart = true;
    for (std::size_t at = 3; at < csv.size(); ++at) {
        const char c = csv[at];
        if (cellStart) {
            cellStart = false;
            const char first = c == '"' && at + 1 < csv.size() ? csv[at + 1] : c;
            if (first == '=' || first == '+' || first == '-' || first == '@')
                std::abort();
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ',' || c == '\n'))
            cellStart = true;
    }
    return 0;
}
