#include "site/storage_opening.h"

#include "site/demo_feed.h"
#include "site/owner_only.h"
#include "site/password_hash.h"
#include "site/postgres_connection.h"
#include "site/postgres_storage.h"
#include "site/sqlite_storage.h"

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

void refuseDemoDatabase(Storage& database, const QString& path, DatabaseUse use)
{
    if (database.isDemo())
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

void takeForDemo(Storage& database, const QString& path)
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
    if (!database.isDemo())
        database.markDemo();
    if (!demoPublisher)
        database.savePublisher(demoName(), hashPassword(QString::fromLatin1(kDemoPassword)));
}

} // namespace

bool isPostgresUri(const QString& location)
{
    return location.startsWith(QLatin1StringView("postgresql://")) ||
           location.startsWith(QLatin1StringView("postgres://"));
}

std::unique_ptr<Storage> openStorage(const QString& location, DatabaseUse use, StorageHealthLog log)
{
    std::unique_ptr<Storage> storage;
    QString path = location;
    if (isPostgresUri(location)) {
        storage = std::make_unique<PostgresStorage>(location.toStdString(), std::move(log));
        path = storage->description();
    } else {
        // The database and its log hold the publishers' password hashes and the trades: the
        // owner's only. SQLite creates the log and the shared-memory file with the database's mode;
        // existing ones are tightened before and after the open, as the open may create them.
        const bool onDisk = !inMemory(location);
        const auto restrictCompanions = [&] {
            for (const char* suffix : kCompanionSuffixes)
                restrictFileToOwner(location + QLatin1StringView(suffix), false);
        };
        if (onDisk) {
            restrictFileToOwner(location, true);
            restrictCompanions();
        }
        storage = std::make_unique<SqliteStorage>(location);
        if (onDisk)
            restrictCompanions();
    }
    if (use == DatabaseUse::Demo)
        takeForDemo(*storage, path);
    else
        refuseDemoDatabase(*storage, path, use);
    return storage;
}

} // namespace site
