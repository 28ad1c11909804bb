#pragma once

#include <QString>

namespace testsupport {

// A fresh, empty database of its own on the tests' PostgreSQL server, dropped when the object goes,
// even while connections to it remain open.
//
// The server is the one the CTest fixture `postgres` runs (tests/support/postgres_server.py); a suite
// registered with kestrava_use_postgres() gets its folder in the environment variable
// KESTRAVA_TEST_POSTGRES, whose file `uri` holds the server's base URI. The constructor throws
// std::runtime_error saying why when the variable is unset, the file is missing, or the server cannot
// be reached or refuses the database: a suite without its server fails, it never passes quietly.
class PostgresTestDatabase final {
public:
    PostgresTestDatabase();
    ~PostgresTestDatabase();
    PostgresTestDatabase(const PostgresTestDatabase&) = delete;
    PostgresTestDatabase& operator=(const PostgresTestDatabase&) = delete;

    // kestrava_test_ and 32 hexadecimal digits, new for every object.
    const QString& name() const { return name_; }
    // postgresql://postgres@127.0.0.1:PORT/<name>
    const QString& uri() const { return uri_; }

private:
    QString serverUri_; // the base URI, ending in '/'
    QString name_;
    QString uri_;
};

} // namespace testsupport
