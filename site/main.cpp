#include "site/command_line.h"
#include "site/database_opening.h"
#include "site/demo_feed.h"
#include "site/password_hash.h"
#include "site/site_database.h"
#include "site/site_server.h"
#include "site/site_state.h"
#include "site/stop_signals.h"
#include "site/text_files.h"
#include "soap/xml_library.h"
#include "wire/password_line.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

int addPublisher(const site::SiteCommand& command)
{
    if (command.publisher.isEmpty() || command.publisher.contains(u'|')) {
        std::fputs("kestrava-site: the publisher name must not be empty or hold \"|\"\n", stderr);
        return 2;
    }
    const QString password = wire::readPasswordLine(std::cin);
    if (password.isEmpty()) {
        std::fputs("kestrava-site: no password on standard input\n", stderr);
        return 2;
    }
    const auto database = site::openSiteDatabase(command.databasePath, site::DatabaseUse::Publishers);
    const bool added = database->savePublisher(command.publisher, site::hashPassword(password));
    std::printf("%s publisher %s\n", added ? "added" : "new password for",
                command.publisher.toUtf8().constData());
    return 0;
}

int serve(const site::SiteCommand& command, site::StopSignals& stopSignals)
{

    const site::DataFolder data(command.dataPath);
    data.writeDefaults();
    const auto database = site::openSiteDatabase(
        command.databasePath, command.demo ? site::DatabaseUse::Demo : site::DatabaseUse::Live);
    site::SiteState state(*database, site::systemClock());
    std::unique_ptr<site::DemoFeed> demo;
    if (command.demo) {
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
    if (!server.bind(command.listenHost.toStdString(), command.listenPort)) {
        std::fprintf(stderr, "kestrava-site: cannot listen on %s:%d\n",
                     command.listenHost.toUtf8().constData(), command.listenPort);
        return 1;
    }
    std::printf("kestrava-site listening on http://%s:%d/\n", command.listenHost.toUtf8().constData(),
                server.port());
    std::fflush(stdout);
    if (demo)
        demo->start();
    const bool served = site::serveUntilStopped(server, stopSignals);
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
        stopSignals.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrava-site: %s\n", error.what());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    soap::xml::initLibrary();
    QString problem;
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
        case site::SiteCommand::Action::Serve:
            return serve(*command, *stopSignals);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrava-site: %s\n", error.what());
        return 1;
    }
    return 0;
}
