#pragma once

#include "site/site_database.h"

#include <QString>

#include <memory>

namespace site {

// What a database is opened for: serving the live site, adding publishers to it, or the demo and
// its made-up trades.
enum class DatabaseUse { Live, Publishers, Demo };

// The number a demo run writes into the header of its database (SQLite's application_id, "KSDM").
// A live database keeps 0, as every database had before demo databases were marked.
inline constexpr qint32 kDemoApplicationId = 0x4b53444d;

// The password of the demo publisher, which the demo's help text gives away.
inline constexpr const char* kDemoPassword = "demo";

// The database at `path` (":memory:" for one that lives in memory), opened for `use`:
// - Live and Publishers refuse a database a demo run made, whose publisher's password everybody
//   knows; Live also refuses an unmarked database whose publisher demo has that password (left by a
//   demo run before demo databases were marked), which Publishers accepts so it can get another;
// - Demo refuses a database that holds publishers other than the demo's own (demo with the public
//   password), marks the database as the demo's and gives it the demo publisher.
// On disk, the database, its write-ahead log and shared-memory file get the mode 0600 (created so,
// existing ones tightened). A refusal throws std::runtime_error saying why.
std::unique_ptr<SiteDatabase> openSiteDatabase(const QString& path, DatabaseUse use);

} // namespace site
