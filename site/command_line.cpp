/*
 * Turns the program's arguments into a SiteCommand and builds the help text. parseCommandLine
 * reads the arguments in order: four switches take no value, and every other option takes the next
 * argument as its value and checks it by its own rule. Action options overwrite one another, so
 * the last one given wins. Checks that join several options run after the loop, and the default
 * database path is filled in last because it depends on both --demo and the action. usageText
 * joins its text from the same path constants the site serves, so the help names those paths.
 */
#include "site/command_line.h"

#include "site/http/trusted_proxies.h"
#include "site/storage_opening.h"
#include "site/text_files.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"

#include <QUrl>

#include <string>
#include <string_view>

namespace site {
namespace {

// toInt fails on empty text, on other characters and on overflow, so "80x" gives nothing just like
// a number out of range.
std::optional<int> number(const QString& text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

bool splitHostPort(const QString& text, SiteCommand& command)
{
    // The last colon splits host from port, so colons inside an IPv6 host stay in the host:
    // "[::1]:8086" splits before 8086.
    const auto colon = text.lastIndexOf(u':');
    // -1 means there is no colon; 0 means nothing stands before it, as in ":8086".
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // "[::1]" becomes "::1". "[]" becomes empty and is refused below.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Port 0 is accepted; the help text says it means any free port.
    const auto port = number(text.mid(colon + 1), 0, 65535);
    if (!port || host.isEmpty())
        return false;
    // The command is changed only once both host and port are valid.
    command.listenHost = host;
    command.listenPort = *port;
    return true;
}

} // namespace

const char* usageText()
{
    // A function-local static is built on the first call, under the language's thread-safe
    // initialisation, and lives until the program ends.
    static const std::string text =
        std::string(
            "usage: kestrava-site [--listen HOST:PORT] [--db PATH] [--data DIR] [--public-url URL]\n"
            "                     [--threads N] [--connections-per-address N] [--request-deadline SECONDS]\n"
            "                     [--trusted-proxy ADDRESS[/PREFIX]]... [--quiet] [--demo]\n"
            "                     [--demo-interval SECONDS]\n"
            "       kestrava-site --add-publisher NAME [--db PATH|URI]   (password on standard input)\n"
            "       kestrava-site --remove-publisher NAME [--db PATH|URI]\n"
            "       kestrava-site --db URI --import-sqlite PATH\n"
            "       kestrava-site --backup PATH [--db PATH]\n"
            "       kestrava-site --load-texts [--db PATH|URI] [--data DIR]\n"
            "\n"
            "Serves the trader's site: the service description at ") +
        wire::path::kDescription + ",\nthe SOAP endpoint at " + wire::path::kEndpoint + ", the notice " +
        wire::path::kNotice + " and the\nversion " + wire::path::kVersion +
        " (both sent GBK-encoded), the client archives " + wire::path::kClientArchivePrefix + "VERSION" +
        wire::path::kClientArchiveSuffix +
        " and a\n"
        "home page at /.\n"
        "\n"
        "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8086; port 0: any free port)\n"
        "  --db PATH|URI        SQLite database, created on first start (default kestrava-site.db;\n"
        "                       with --demo, a database in memory); or a PostgreSQL database that\n"
        "                       several instances share, as a libpq URI postgresql://USER@HOST/NAME\n"
        "                       (the password in ~/.pgpass or the file PGPASSFILE names)\n"
        "  --data DIR           data folder (default kestrava-site-data); " +
        fileServedAt(wire::path::kNotice).toStdString() + " and " +
        fileServedAt(wire::path::kVersion).toStdString() +
        "\n"
        "                       are written there on first start, in UTF-8 or GBK, and taken into\n"
        "                       the database when it has no texts yet (see --load-texts);\n"
        "                       put " +
        fileServedAt(wire::path::kClientArchivePrefix).toStdString() + "VERSION" +
        wire::path::kClientArchiveSuffix +
        " there to offer a download\n"
        "  --public-url URL     base URL (http or https) of the endpoint named in the description, for\n"
        "                       a site behind a proxy or known by name (default: http:// and the\n"
        "                       address and port each follower's connection reached)\n"
        "  --threads N          requests answered at once (default twice the processors, at least 4);\n"
        "                       connections are read and written by one thread of their own\n"
        "  --connections-per-address N\n"
        "                       open connections from one client address; more are answered 503\n"
        "                       (default 256)\n"
        "  --request-deadline S seconds from a request's first byte to its last; a slower request is\n"
        "                       answered 408 (default 10)\n"
        "  --trusted-proxy ADDRESS[/PREFIX]\n"
        "                       a proxy in front of the site (IPv4 or IPv6; with a prefix, a network);\n"
        "                       on its connections the client's address, for the limit on failed\n"
        "                       logins and the log, is the rightmost address of X-Forwarded-For that\n"
        "                       is not a trusted proxy's; may be given more than once (default none:\n"
        "                       the client is the connection's peer)\n"
        "  --quiet              no log line per request; publishes, refused logins and server\n"
        "                       errors are still logged on standard error\n"
        "  --demo               seed a history of trades, create the publisher demo (password demo)\n"
        "                       and publish a plausible trade every few seconds, on a database of\n"
        "                       its own: a --db made by --demo is refused without it, and --demo\n"
        "                       refuses a --db that holds other publishers\n"
        "  --demo-interval S    seconds between demo trades (default 5)\n"
        "  --add-publisher NAME add a publisher, or set a new password for one, reading the\n"
        "                       password from the first line of standard input, then exit; the\n"
        "                       publisher logs in to the trader's console at /console/ with it\n"
        "  --remove-publisher NAME\n"
        "                       remove a publisher and end their console sessions, then exit; their\n"
        "                       trades and alerts stay\n"
        "  --import-sqlite PATH copy the SQLite database of a site into the empty PostgreSQL\n"
        "                       database --db names: publishers, trades, alerts and texts; then\n"
        "                       compare the counts and exit\n"
        "  --backup PATH        write a consistent copy of the SQLite database --db names to the new\n"
        "                       file PATH, also while the site runs, then exit (for PostgreSQL, use\n"
        "                       pg_dump)\n"
        "  --load-texts         take the notice and the version from the data folder into the\n"
        "                       database after they were edited there, then exit; every instance\n"
        "                       serves them within a second\n"
        "\n"
        "Alerts are per trading day: they belong to the day (local time) they are published on, and\n"
        "each day starts with none. A client that counted alerts on an earlier day gets all of the\n"
        "new day's alerts. " +
        wire::getmsgOperation().name.toStdString() +
        " returns the trades of the last 30 trading days (Monday to Friday).\n";
    // The pointer stays valid for the rest of the program, because the string is never changed or
    // destroyed.
    return text.c_str();
}

std::optional<SiteCommand> parseCommandLine(const QStringList& arguments, QString* problem)
{
    SiteCommand command;
    // An index loop, because options with a value advance `at` themselves.
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& option = arguments[at];
        // Help returns at once, so later arguments are never checked; an error in an earlier
        // argument has already returned.
        if (option == QLatin1StringView("--help") || option == QLatin1StringView("-h")) {
            command.action = SiteCommand::Action::Help;
            return command;
        }
        if (option == QLatin1StringView("--demo")) {
            command.demo = true;
            continue;
        }
        if (option == QLatin1StringView("--quiet")) {
            command.quiet = true;
            continue;
        }
        // Like the other action options, --load-texts is overwritten by any action option that
        // follows it.
        if (option == QLatin1StringView("--load-texts")) {
            command.action = SiteCommand::Action::LoadTexts;
            continue;
        }
        // Every option not handled above needs a value. A lone last argument may be an unknown
        // option or a value option without its value, so the message names both.
        if (at + 1 >= arguments.size()) {
            *problem = option + QStringLiteral(": unknown option or missing value");
            return std::nullopt;
        }
        // The next argument is taken as it stands, even one that starts with "--": "--db --demo"
        // makes "--demo" the database path.
        const QString& value = arguments[++at];
        if (option == QLatin1StringView("--listen")) {
            if (!splitHostPort(value, command)) {
                *problem = QStringLiteral("--listen needs HOST:PORT");
                return std::nullopt;
            }
        } else if (option == QLatin1StringView("--db")) {
            // Not checked here; isPostgresUri tells a URI from a SQLite path after the loop.
            command.databasePath = value;
        } else if (option == QLatin1StringView("--data")) {
            command.dataPath = value;
        } else if (option == QLatin1StringView("--public-url")) {
            const QUrl url(value, QUrl::StrictMode);
            const bool web =
                url.scheme() == QLatin1StringView("http") || url.scheme() == QLatin1StringView("https");
            if (!url.isValid() || !web || url.host().isEmpty()) {
                *problem = QStringLiteral("--public-url needs an absolute http or https URL");
                return std::nullopt;
            }
            command.publicUrl = value;
        } else if (option == QLatin1StringView("--threads")) {
            // 1 to 1024 threads; the default comes from defaultThreads when the option is absent.
            const auto threads = number(value, 1, 1024);
            if (!threads) {
                *problem = QStringLiteral("--threads needs a number from 1 to 1024");
                return std::nullopt;
            }
            command.threads = *threads;
        } else if (option == QLatin1StringView("--connections-per-address")) {
            const auto connections = number(value, 1, 1'000'000);
            if (!connections) {
                *problem = QStringLiteral("--connections-per-address needs a number from 1 to 1000000");
                return std::nullopt;
            }
            command.connectionsPerAddress = *connections;
        } else if (option == QLatin1StringView("--request-deadline")) {
            // The deadline is whole seconds between 1 and 3600.
            const auto seconds = number(value, 1, 3600);
            if (!seconds) {
                *problem = QStringLiteral("--request-deadline needs a number of seconds from 1 to 3600");
                return std::nullopt;
            }
            command.requestDeadline = std::chrono::seconds(*seconds);
        } else if (option == QLatin1StringView("--trusted-proxy")) {
            // The value is tested by adding it to a fresh TrustedProxies that is then discarded;
            // only the text is kept in the command.
            if (!http::TrustedProxies().add(value.toStdString())) {
                *problem = QStringLiteral("--trusted-proxy ") + value +
                           QStringLiteral(": not ADDRESS[/PREFIX], an IPv4 address with a prefix of 0 to 32 "
                                          "bits or an IPv6 address with a prefix of 0 to 128 bits");
                return std::nullopt;
            }
            // The option may repeat; the values keep the order they were given in.
            command.trustedProxies.push_back(value.toStdString());
        } else if (option == QLatin1StringView("--demo-interval")) {
            const auto seconds = number(value, 1, 86400);
            if (!seconds) {
                *problem = QStringLiteral("--demo-interval needs a number of seconds");
                return std::nullopt;
            }
            command.demoInterval = std::chrono::seconds(*seconds);
        } else if (option == QLatin1StringView("--import-sqlite")) {
            // --import-sqlite and --backup share otherPath, so whichever comes last sets both the
            // action and the path.
            command.action = SiteCommand::Action::ImportSqlite;
            command.otherPath = value;
        } else if (option == QLatin1StringView("--backup")) {
            command.action = SiteCommand::Action::Backup;
            command.otherPath = value;
        } else if (option == QLatin1StringView("--add-publisher")) {
            // --add-publisher and --remove-publisher share `publisher`; the last one given wins.
            command.action = SiteCommand::Action::AddPublisher;
            command.publisher = value;
        } else if (option == QLatin1StringView("--remove-publisher")) {
            command.action = SiteCommand::Action::RemovePublisher;
            command.publisher = value;
        } else {
            *problem = option + QStringLiteral(": unknown option");
            return std::nullopt;
        }
    }
    // Checked after the loop, so --db may come before or after the action.
    if (command.action == SiteCommand::Action::ImportSqlite && !isPostgresUri(command.databasePath)) {
        *problem = QStringLiteral("--import-sqlite needs --db with a PostgreSQL URI to copy into");
        return std::nullopt;
    }
    if (command.action == SiteCommand::Action::Backup && isPostgresUri(command.databasePath)) {
        *problem = QStringLiteral("--backup copies a SQLite database; back up PostgreSQL with pg_dump");
        return std::nullopt;
    }
    // The in-memory database is used only when --demo serves: "--demo --add-publisher x" without
    // --db works on kestrava-site.db.
    if (command.databasePath.isEmpty())
        command.databasePath = command.demo && command.action == SiteCommand::Action::Serve
                                   ? QStringLiteral(":memory:")
                                   : QStringLiteral("kestrava-site.db");
    return command;
}

} // namespace site
