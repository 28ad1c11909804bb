#pragma once

#include "service/libraries.h"
#include "site/password_hash.h"
#include "site/site_server.h"
#include "site/site_state.h"
#include "site/sqlite_storage.h"
#include "site/text_files.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <httplib.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace sitetest {

// A clock the test moves by hand.
class ManualClock final {
public:
    explicit ManualClock(QDateTime now)
        : now_(std::move(now))
    {}
    QDateTime now() const
    {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    void set(QDateTime now)
    {
        const std::lock_guard lock(mutex_);
        now_ = std::move(now);
    }

private:
    mutable std::mutex mutex_;
    QDateTime now_;
};

// Wednesday 9 December 2026, 10:00 local time: the default "now" of a test site.
inline QDateTime defaultNow() { return QDateTime(QDate(2026, 12, 9), QTime(10, 0)); }

// Rounds of the test publishers' hashes, and of the stand-in check for unknown names to match.
inline constexpr int kTestRounds = 1000;

inline site::PasswordChecks quickChecks()
{
    site::PasswordChecks checks;
    checks.unknownUserIterations = kTestRounds;
    return checks;
}

// The server's settings of a test site: events only in the log, the suites make many requests.
inline site::ServerSettings quietSettings()
{
    site::ServerSettings settings;
    settings.logRequests = false;
    return settings;
}

// The real site, in-process on a free loopback port, over a database and data folder of its own
// that a restart() keeps.
class RunningSite final {
public:
    explicit RunningSite(QDateTime now = defaultNow(), site::PasswordChecks checks = quickChecks(),
                         site::ServerSettings settings = quietSettings())
        : clock_(std::make_shared<ManualClock>(std::move(now)))
        , checks_(checks)
        , settings_(std::move(settings))
    {
        service::initLibraries();
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        data_ = std::make_unique<site::DataFolder>(dir_.filePath(QStringLiteral("data")));
        data_->writeDefaults();
        start();
    }
    ~RunningSite() { shutdown(); }
    Q_DISABLE_COPY_MOVE(RunningSite)

    // Stops the server and starts a new one over the same database and folder.
    void restart()
    {
        shutdown();
        start();
    }

    QString descriptionUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_->port()) +
               QString::fromLatin1(wire::path::kDescription);
    }
    int port() const { return server_->port(); }
    httplib::Client http() const { return httplib::Client("127.0.0.1", server_->port()); }

    // A publisher whose hash uses few rounds, to keep the tests quick.
    void addPublisher(const QString& name, const QString& password)
    {
        database_->savePublisher(name, site::hashPassword(password, kTestRounds));
    }

    // Takes the texts of the data folder, after a test edited them, as --load-texts does.
    void loadTexts()
    {
        site::storeFolderTexts(*database_, *data_, true);
        state_->loadTexts();
    }

    site::SiteState& state() { return *state_; }
    ManualClock& clock() { return *clock_; }
    const site::DataFolder& data() const { return *data_; }

private:
    void start()
    {
        database_ = std::make_unique<site::SqliteStorage>(dir_.filePath(QStringLiteral("site.db")));
        site::storeFolderTexts(*database_, *data_, true);
        state_ = std::make_unique<site::SiteState>(
            *database_, [clock = clock_] { return clock->now(); }, checks_);
        server_ = std::make_unique<site::SiteServer>(*state_, *data_, settings_);
        if (!server_->bind("127.0.0.1", 0))
            throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_->run(); });
        server_->waitUntilRunning();
    }
    void shutdown()
    {
        if (!thread_.joinable())
            return;
        server_->stop();
        thread_.join();
        server_.reset();
        state_.reset();
        database_.reset();
    }

    QTemporaryDir dir_;
    std::shared_ptr<ManualClock> clock_;
    site::PasswordChecks checks_;
    site::ServerSettings settings_;
    std::unique_ptr<site::DataFolder> data_;
    std::unique_ptr<site::SqliteStorage> database_;
    std::unique_ptr<site::SiteState> state_;
    std::unique_ptr<site::SiteServer> server_;
    std::thread thread_;
};

// A valid trade at `time` ("yyyy-MM-dd HH:mm:ss").
inline site::TradeRecord trade(const QString& time, const QString& operation = QStringLiteral("买入"))
{
    return {time,
            QStringLiteral("600000"),
            QStringLiteral("示例股份"),
            operation,
            QStringLiteral("1000"),
            QStringLiteral("1000"),
            QStringLiteral("10.50"),
            QStringLiteral("10500.00"),
            QStringLiteral("上海A股")};
}

// A consolemsg request from `user` with `password` and a valid trade of the default day.
inline std::string publishRequest(const QString& user, const QString& password)
{
    const QStringList values{user,
                             password,
                             QStringLiteral("2026-12-09 09:31:00"),
                             QStringLiteral("600000"),
                             QStringLiteral("示例"),
                             QStringLiteral("买入"),
                             QStringLiteral("1000"),
                             QStringLiteral("1000"),
                             QStringLiteral("10.50"),
                             QStringLiteral("10500.00"),
                             QStringLiteral("SH")};
    const auto& operation = wire::consolemsgOperation();
    QString body = QStringLiteral("<?xml version=\"1.0\"?><e:Envelope "
                                  "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><n:") +
                   operation.name + QStringLiteral(" xmlns:n=\"u\">");
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const QString& name = operation.parameters[i].name;
        body +=
            u'<' + name + u'>' + values.at(static_cast<qsizetype>(i)) + QStringLiteral("</") + name + u'>';
    }
    body += QStringLiteral("</n:") + operation.name + QStringLiteral("></e:Body></e:Envelope>");
    return body.toStdString();
}

} // namespace sitetest
