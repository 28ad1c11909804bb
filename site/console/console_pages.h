#pragma once

#include "site/storage.h"
#include "site/trade_rules.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace site::console {

// The names of the publish form's fields, by TradeField.
inline constexpr std::array<const char*, kTradeFields> kTradeFieldNames{
    "time", "code", "name", "operation", "quantity", "held", "price", "amount", "market"};

// What every page behind the login shows around its content.
struct PageFrame {
    enum class Tab { Publish, Record, Texts, Password, None };
    QString publisher;
    std::string csrf; // the session's token for the forms
    Tab tab = Tab::None;
};

// A page's notices: `status` reports what was done, `alert` what went wrong (announced at once).
struct Notices {
    QString status;
    QString alert;
};

struct LoginView {
    QString user;     // what was typed
    std::string csrf; // the login form's token
    Notices notices;
};

struct TodayAlert {
    int number = 0;
    QString time;
    QString message;
};

struct TodayView {
    std::vector<TodayAlert> alerts; // newest first
    std::size_t followers = 0;
};

// The publish form as typed, with the problem of each field by TradeField.
struct TradeForm {
    TradeRecord trade;
    std::map<int, QString> problems;
    std::string formToken;
};

struct TextsForm {
    QString notice;
    QString version;
    bool preview = false;
};

std::string loginPage(const LoginView& view);
std::string publishPage(const PageFrame& frame, const TradeForm& form, const TodayView& today,
                        const Notices& notices);
// The alert exactly as followers will see it, and the form that publishes it.
std::string confirmPage(const PageFrame& frame, const TradeRecord& trade, const std::string& formToken);
std::string recordPage(const PageFrame& frame, const std::vector<QStringList>& rows, int sortColumn,
                       bool ascending);
std::string textsPage(const PageFrame& frame, const TextsForm& form, const Notices& notices);
std::string passwordPage(const PageFrame& frame, const Notices& notices);
// A page that only says something, with a link on.
std::string messagePage(const PageFrame* frame, const QString& title, const Notices& notices,
                        const QString& linkText, const char* link);

} // namespace site::console
