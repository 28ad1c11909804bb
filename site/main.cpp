/*
 * Parses the command line and runs one action: managing publishers' passwords, importing a SQLite
 * site into an empty PostgreSQL database, backing up a SQLite file, loading folder texts into
 * storage, or serving. Each action opens its storage itself. An exception thrown by any action
 * becomes a message and exit status 1, while bad input gives 2. The stop-signal handler is
 * installed before Qt and any thread start; serving keeps it, while the actions that touch storage
 * drop it first.
 */
#include "site/command_line.h"
#include "site/demo_feed.h"
#include "site/password_hash.h"
#include "site/postgres_storage.h"
#include "site/site_log.h"
#include "site/site_server.h"
#include "site/site_state.h"
#include "site/sqlite_storage.h"
#include "site/stop_signals.h"
#include "site/storage_opening.h"
#include "site/text_files.h"
#include "soap/xml_library.h"
#include "wire/password_line.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

int addPublisher(const site::SiteCommand& command)
{
    // Rejected before any storage is opened, with the same status 2 as a command-line error.
    if (command.publisher.isEmpty() || command.publisher.contains(u'|')) {
        std::fputs("kestrava-site: the publisher name must not be empty or hold \"|\"\n", stderr);
        return 2;
    }
    const QString password = wire::readPasswordLine(std::cin);
    // An empty line counts as no password.
    if (password.isEmpty()) {
        std::fputs("kestrava-site: no password on standard input\n", stderr);
        return 2;
    }
    const auto storage = site::openStorage(command.databasePath, site::DatabaseUse::Publishers);
    // Saving returns whether the name was new; an existing publisher just gets the new hash, as
    // the message tells.
    const bool added = storage->savePublisher(command.publisher, site::hashPassword(password));
    std::printf("%s publisher %s\n", added ? "added" : "new password for",
                command.publisher.toUtf8().constData());
    return 0;
}

int removePublisher(const site::SiteCommand& command)
{
    const auto storage = site::openStorage(command.databasePath, site::DatabaseUse::Publishers);
    // A missing name gives status 1, not 2: the command was well formed but the storage had
    // nothing to remove.
    if (!storage->removePublisher(command.publisher)) {
        std::fprintf(stderr, "kestrava-site: no publisher %s in %s\n", command.publisher.toUtf8().constData(),
                     storage->description().toUtf8().constData());
        return 1;
    }
    std::printf("removed publisher %s and ended their console sessions\n",
                command.publisher.toUtf8().constData());
    return 0;
}

// A SQLite database that must exist: opening a missing path would make an empty one.
std::unique_ptr<site::SqliteStorage> existingSqlite(const QString& path)
{
    // A folder at the path fails here too.
    if (!QFileInfo(path).isFile())
        throw std::runtime_error(path.toStdString() + ": no such database");
    return std::make_unique<site::SqliteStorage>(path);
}

int importSqlite(const site::SiteCommand& command)
{
    const auto source = existingSqlite(command.otherPath);
    // Here the database path names the PostgreSQL target and the other path the SQLite source.
    site::PostgresStorage target(command.databasePath.toStdString(), {});
    // Refusing a non-empty target keeps the comparison below meaningful, since every row counted
    // afterwards came from the import.
    if (!target.empty()) {
        std::fprintf(stderr, "kestrava-site: %s is not empty; a site is imported into an empty database\n",
                     target.description().toUtf8().constData());
        return 1;
    }
    target.importFrom(*source);
    struct Count {
        const char* what;
        qint64 source;
        qint64 target;
    };
    // Each count is read back from both sides after the import; any mismatch, such as 120 trades
    // in the source and 119 imported, makes the exit status 1, though every line is still printed.
    const Count counts[] = {
        {"publishers", source->publisherNames().size(), target.publisherNames().size()},
        {"trades", source->tradeCount(), target.tradeCount()},
        {"alerts", source->alertCount(), target.alertCount()},
        {"days with alerts", source->alertDays().size(), target.alertDays().size()},
    };
    bool same = true;
    for (const Count& count : counts) {
        std::printf("%s: %lld in %s, %lld imported\n", count.what, static_cast<long long>(count.source),
                    command.otherPath.toUtf8().constData(), static_cast<long long>(count.target));
        same = same && count.source == count.target;
    }
    if (!same) {
        std::fputs("kestrava-site: the counts differ; the import is incomplete\n", stderr);
        return 1;
    }
    std::printf("imported %s into %s\n", command.otherPath.toUtf8().constData(),
                target.description().toUtf8().constData());
    return 0;
}

int backUp(const site::SiteCommand& command)
{
    // The source must already exist; the copy goes to the other path.
    existingSqlite(command.databasePath)->backUpTo(command.otherPath);
    std::printf("backed up %s to %s\n", command.databasePath.toUtf8().constData(),
                command.otherPath.toUtf8().constData());
    return 0;
}

int loadTexts(const site::SiteCommand& command)
{
    const site::DataFolder data(command.dataPath);
    const auto storage = site::openStorage(command.databasePath, site::DatabaseUse::Publishers);
    site::storeFolderTexts(*storage, data, true);
    std::printf("loaded the texts of %s into %s\n", command.dataPath.toUtf8().constData(),
                storage->description().toUtf8().constData());
    return 0;
}

int serve(const site::SiteCommand& command, site::StopSignals& stopSignals)
{

    const site::DataFolder data(command.dataPath);
    // Defaults are written into the data folder before its texts are read into storage.
    data.writeDefaults();
    site::SiteLog events(stderr, false);
    // Storage events are passed to the site log, which writes to standard error.
    const auto storage = site::openStorage(command.databasePath,
                                           command.demo ? site::DatabaseUse::Demo : site::DatabaseUse::Live,
                                           [&events](const std::string& event) { events.siteEvent(event); });
    site::storeFolderTexts(*storage, data, false);
    site::SiteState state(*storage, site::systemClock());
    std::unique_ptr<site::DemoFeed> demo;
    if (command.demo) {
        // The feed writes into the same state the server reads; its history is seeded before the
        // server binds, and it is started only after listening succeeds.
        demo = std::make_unique<site::DemoFeed>(state, site::systemClock(), command.demoInterval);
        demo->seedHistory();
    }

    site::ServerSettings settings;
    settings.publicUrl = command.publicUrl.toStdString();
    settings.threads = command.threads;
    settings.connectionsPerAddress = command.connectionsPerAddress;
    settings.requestDeadline = command.requestDeadline;
    settings.logRequests = !command.quiet;
    settings.trustedProxies = command.trustedProxies;
    site::SiteServer server(state, data, settings);
    // A failed bind returns before the demo feed is started.
    if (!server.bind(command.listenHost.toStdString(), command.listenPort)) {
        std::fprintf(stderr, "kestrava-site: cannot listen on %s:%d\n",
                     command.listenHost.toUtf8().constData(), command.listenPort);
        return 1;
    }
    std::printf("kestrava-site listening on http://%s:%d/\n", command.listenHost.toUtf8().constData(),
                server.port());
    // Flushed so that the listening line reaches a piped standard output at once, before serving
    // blocks.
    std::fflush(stdout);
    if (demo)
        demo->start();
    const bool served = site::serveUntilStopped(server, stopSignals);
    // The feed is stopped once serving ends, whatever the outcome; the exit status reflects
    // serving alone.
    if (demo)
        demo->stop();
    return served ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before any thread starts: SIGINT and SIGTERM are held from here on and stop serve().
    std::optional<site::StopSignals> stopSignals;
    try {
        // Constructing the handler can throw, which is reported before anything else is set up.
        stopSignals.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrava-site: %s\n", error.what());
        return 1;
    }
    // Ignoring SIGPIPE turns a write to a closed connection into an error return instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // Initialised on the main thread, before any action runs or any server thread starts.
    soap::xml::initLibrary();
    QString problem;
    // The program name is dropped; on failure the reason comes back through problem.
    const auto command = site::parseCommandLine(QCoreApplication::arguments().mid(1), &problem);
    if (!command) {
        std::fprintf(stderr, "kestrava-site: %s\n%s", problem.toUtf8().constData(), site::usageText());
        return 2;
    }
    try {
        switch (command->action) {
        case site::SiteCommand::Action::Help:
            std::fputs(site::usageText(), stdout);
            return 0;
        case site::SiteCommand::Action::AddPublisher:
            stopSignals.reset(); // the signals end the command as usual
            return addPublisher(*command);
        case site::SiteCommand::Action::RemovePublisher:
            stopSignals.reset();
            return removePublisher(*command);
        case site::SiteCommand::Action::ImportSqlite:
            stopSignals.reset();
            return importSqlite(*command);
        case site::SiteCommand::Action::Backup:
            stopSignals.reset();
            return backUp(*command);
        case site::SiteCommand::Action::LoadTexts:
            stopSignals.reset();
            return loadTexts(*command);
        case site::SiteCommand::Action::Serve:
            return serve(*command, *stopSignals);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrava-site: %s\n", error.what());
        return 1;
    }
    // Reached only if the action matches no case above.
    return 0;
}
