#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace site {

// Connections served at once unless --threads says otherwise: twice the processors, at least 4.
// More threads than that cost more in hand-overs between them than they gain.
inline int defaultThreads() { return std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency())); }

// What kestrava-site was asked to do.
struct SiteCommand {
    enum class Action { Serve, AddPublisher, RemovePublisher, ImportSqlite, Backup, LoadTexts, Help };
    Action action = Action::Serve;
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8086;
    // After parsing: --db (a SQLite path or a PostgreSQL URI), else the default file, or memory
    // for the demo.
    QString databasePath;
    QString otherPath; // --import-sqlite PATH, --backup PATH
    QString dataPath = QStringLiteral("kestrava-site-data");
    QString publicUrl;
    QString publisher; // --add-publisher NAME, --remove-publisher NAME
    int threads = defaultThreads();
    int connectionsPerAddress = 256;          // open connections from one client address
    std::chrono::seconds requestDeadline{10}; // from a request's first byte to its last
    // --trusted-proxy ADDRESS[/PREFIX], each checked: connections from these take the client's
    // address from X-Forwarded-For.
    std::vector<std::string> trustedProxies;
    bool demo = false;
    bool quiet = false; // no line per request (events are still logged)
    std::chrono::seconds demoInterval{5};
};

// Reads the arguments after the program name; nothing, with `problem` set, when they are wrong.
std::optional<SiteCommand> parseCommandLine(const QStringList& arguments, QString* problem);

// The --help text.
const char* usageText();

} // namespace site
