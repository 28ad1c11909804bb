#include "site/database_opening.h"

#include "site/demo_feed.h"
#include "site/password_hash.h"

#include <stdexcept>

namespace site {

std::unique_ptr<SiteDatabase> openSiteDatabase(const QString& path, DatabaseUse use)
{
    auto database = std::make_unique<SiteDatabase>(path);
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
