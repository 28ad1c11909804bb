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
    const QString demoName = QString::fromLatin1(DemoFeed::kPublisher);
    const bool madeByDemo = database->applicationId() == kDemoApplicationId;
    if (use == DatabaseUse::Live) {
        if (madeByDemo)
            throw std::runtime_error(path.toStdString() +
                                     " is a demo database (its publisher's password is public); run "
                                     "with --demo to use it, or name another database with --db");
        return database;
    }
    QStringList others = database->publisherNames();
    others.removeAll(demoName);
    if (!others.isEmpty())
        throw std::runtime_error(path.toStdString() + " holds the publishers of a real site (" +
                                 others.join(QStringLiteral(", ")).toStdString() +
                                 "); --demo runs without --db (in memory) or on a database of its own");
    if (!madeByDemo)
        database->setApplicationId(kDemoApplicationId);
    if (!database->publisher(demoName))
        database->savePublisher(demoName, hashPassword(QString::fromLatin1(kDemoPassword)));
    return database;
}

} // namespace site
