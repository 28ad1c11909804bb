#pragma once

#include "site/storage.h"

#include <QString>

#include <memory>

namespace site {

// What a database is opened for: serving the live site, adding publishers to it, or the demo and
// its made-up trades.
enum class DatabaseUse { Live, Publishers, Demo };

// The password of the demo publisher, which the demo's help text gives away.
inline constexpr const char* kDemoPassword = "demo";

// The storage at `location`, opened for `use`: a PostgreSQL database for a libpq URI
// (postgresql://... or postgres://...), else the SQLite database at that path (":memory:" for one
// that lives in memory). `log` hears when a shared database is lost and when it is back.
// - Live and Publishers refuse a database a demo run made, whose publisher's password everybody
//   knows; Live also refuses an unmarked database whose publisher demo has that password (left by a
//   demo run before demo databases were marked), which Publishers accepts so it can get another;
// - Demo refuses a database that holds publishers other than the demo's own (demo with the public
//   password), marks the database as the demo's and gives it the demo publisher.
// A SQLite database on disk, its write-ahead log and shared-memory file get the mode 0600 (created
// so, existing ones tightened). A refusal throws std::runtime_error saying why.
// Whether `location` names a PostgreSQL database (postgresql:// or postgres://) rather than a file.
bool isPostgresUri(const QString& location);

std::unique_ptr<Storage> openStorage(const QString& location, DatabaseUse use, StorageHealthLog log = {});

} // namespace site
