#pragma once

#include "site/site_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace site {

// The demo publisher: seeds a history of trades over the past trading days when the site has
// none, then publishes a plausible trade, and with it an alert, every `interval` until stopped.
class DemoFeed final {
public:
    static constexpr const char* kPublisher = "demo";

    DemoFeed(SiteState& state, SiteClock clock, std::chrono::milliseconds interval);
    ~DemoFeed();
    Q_DISABLE_COPY_MOVE(DemoFeed)

    // Seeds the history (only into an empty site).
    void seedHistory();
    void start();
    void stop();

    // One plausible trade at `time`; keeps the demo's holdings consistent (sells only what it holds).
    TradeRecord nextTrade(const QDateTime& time);

private:
    void run();

    SiteState& state_;
    SiteClock clock_;
    std::chrono::milliseconds interval_;
    std::mt19937 random_;
    std::vector<int> holdings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace site
