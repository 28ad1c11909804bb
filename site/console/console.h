#pragma once

#include "site/console/console_pages.h"
#include "site/http/request.h"
#include "site/http/response.h"
#include "site/http/server.h"
#include "site/site_state.h"

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace site::console {

struct ConsoleSettings {
    // The site's public base URL ("https://alerts.example.org"); the console's forms must come from
    // its origin, and an https URL makes the session cookie Secure. Empty: the console is reached
    // over http at the address it is asked at.
    std::string publicUrl;
    std::chrono::hours idleLimit{8}; // a session unused this long is over
    std::chrono::hours ageLimit{24}; // and one this old, however used
};

// The trader's console: pages under /console/ to log in, publish with a confirmation, watch
// today's alerts, read and export the record, edit the site's texts and change the password.
// Sessions and one-time form tokens live in the site's storage, so they hold across restarts and
// instances. Every state-changing POST needs the session's form token and an Origin of the site's
// own. answer() runs on a server worker; it reads and writes the storage.
class Console final {
public:
    Console(SiteState& state, ConsoleSettings settings);
    Q_DISABLE_COPY_MOVE(Console)

    // Whether `path` is the console's.
    static bool serves(std::string_view path);
    // The style sheet and the script, from memory; nothing for another path.
    static std::optional<http::Response> asset(const http::Request& request);

    http::Response answer(const http::Request& request, const http::Peer& peer);

private:
    struct Visit; // one request with its session, as the handlers see it

    http::Response route(Visit& visit);
    http::Response login(Visit& visit);
    http::Response loginPageFor(Visit& visit, int status, const QString& user, const Notices& notices);
    http::Response logout(Visit& visit);
    http::Response publishPageFor(Visit& visit, int status, TradeForm form, const Notices& notices);
    http::Response preview(Visit& visit);
    http::Response publish(Visit& visit);
    http::Response today(Visit& visit);
    http::Response record(Visit& visit);
    http::Response recordCsv(Visit& visit);
    http::Response texts(Visit& visit);
    http::Response changePassword(Visit& visit);

    // Today's alerts, newest first, and the followers polling now.
    TodayView todayView();
    // Whether a POST's Origin, when it has one, is the site's own.
    bool sameOrigin(const http::Request& request, const http::Peer& peer) const;
    std::string sessionCookie(const std::string& secret) const;
    std::string newFormToken();
    // The sessions' and tokens' times are the site's: on the database's clock when instances share one.
    QDateTime now() const { return state_.now(); }

    SiteState& state_;
    ConsoleSettings settings_;
    std::string publicOrigin_; // of the public URL; empty without one
    bool secureCookies_ = false;
};

} // namespace site::console
