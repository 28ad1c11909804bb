#include "site/database_opening.h"

#include "site/demo_feed.h"
#include "site/owner_only.h"
#include "site/password_hash.h"

#include <stdexcept>

namespace site {
namespace {

// The files SQLite keeps beside a database in write-ahead-log mode.
const char* const kCompanionSuffixes[] = {"-wal", "-shm"};

bool inMemory(const QString& path) { return path.isEmpty() || path == QLatin1StringView(":memory:"); }

QString demoName() { return QString::fromLatin1(DemoFeed::kPublisher); }

bool hasPublicPassword(const std::optional<PasswordHash>& publisher)
{
    return publisher && verifyPassword(QString::fromLatin1(kDemoPassword), *publisher);
}

void refuseDemoDatabase(SiteDatabase& database, const QString& path, DatabaseUse use)
{
    if (database.applicationId() == kDemoApplicationId)
        throw std::runtime_error(path.toStdString() +
                                 " is a demo database (its publisher's password is public); run with --demo "
                                 "to use it, or name another database with --db");
    // A database a demo run used before demo databases were marked: its publisher still has the
    // public password. Adding publishers is allowed, so that it can get another one.
    if (use == DatabaseUse::Live && hasPublicPassword(database.publisher(demoName())))
        throw std::runtime_error(path.toStdString() + " holds the publisher " + demoName().toStdString() +
                                 " with the demo's public password; give it another one with "
                                 "kestrava-site --add-publisher " +
                                 demoName().toStdString() + " --db " + path.toStdString());
}

void takeForDemo(SiteDatabase& database, const QString& path)
{
    // A publisher called demo whose password is not the demo's is a real site's.
    QStringList others = database.publisherNames();
    const auto demoPublisher = database.publisher(demoName());
    if (!demoPublisher || hasPublicPassword(demoPublisher))
        others.removeAll(demoName());
    if (!others.isEmpty())
        throw std::runtime_error(path.toStdString() + " holds the publishers of a real site (" +
                                 others.join(QStringLiteral(", ")).toStdString() +
                                 "); --demo runs without --db (in memory) or on a database of its own");
    if (database.applicationId() != kDemoApplicationId)
        database.setApplicationId(kDemoApplicationId);
    if (!demoPublisher)
        database.savePublisher(demoName(), hashPassword(QString::fromLatin1(kDemoPassword)));
}

} // namespace

std::unique_ptr<SiteDatabase> openSiteDatabase(const QString& path, DatabaseUse use)
{
    // The database and its log hold the publishers' password hashes and the trades: the owner's
    // only. SQLite creates the log and the shared-memory file with the database's mode; existing
    // ones are tightened before and after the open, as the open may create them.
    const bool onDisk = !inMemory(path);
    const auto restrictCompanions = [&] {
        for (const char* suffix : kCompanionSuffixes)
            restrictFileToOwner(path + QLatin1StringView(suffix), false);
    };
    if (onDisk) {
        restrictFileToOwner(path, true);
        restrictCompanions();
    }
    auto database = std::make_unique<SiteDatabase>(path);
    if (onDisk)
        restrictCompanions();
    if (use == DatabaseUse::Demo)
        takeForDemo(*database, path);
    else
        refuseDemoDatabase(*database, path, use);
    return database;
}

} // namespace site
