// The worker frame alone: one thread for all runs of a worker, the slot, applying on the UI thread,
// cancelling. The calls here are plain functions, so each case decides exactly when a call ends.
#include "feed/service_worker.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using feed::CancelFlag;
using feed::ServiceWorker;
using namespace std::chrono_literals;

namespace {

// Waits without handling any event of the UI thread.
template <typename Predicate> bool waitWithoutEvents(Predicate done, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A call that holds its thread until it is cancelled.
ServiceWorker::Apply untilCancelled(const CancelFlag& cancelled, std::atomic<bool>& started)
{
    started = true;
    while (!service::isCancelled(cancelled))
        std::this_thread::sleep_for(1ms);
    throw std::runtime_error("aborted");
}

} // namespace

class TestServiceWorker final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every run of a worker is made on the same thread, which is not the UI thread; what a run
    // brings is applied on the UI thread.
    void runsShareOneThread()
    {
        ServiceWorker worker;
        std::vector<std::thread::id> callThreads;
        std::vector<std::thread::id> applyThreads;
        for (int run = 0; run < 3; ++run) {
            std::thread::id callThread;
            QVERIFY(worker.start([&callThread, &applyThreads](const CancelFlag&) -> ServiceWorker::Apply {
                callThread = std::this_thread::get_id();
                return [&applyThreads] { applyThreads.push_back(std::this_thread::get_id()); };
            }));
            QTRY_VERIFY(!worker.running());
            callThreads.push_back(callThread);
        }
        QCOMPARE(applyThreads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
        QVERIFY(callThreads[0] != std::this_thread::get_id());
        QCOMPARE(callThreads, std::vector<std::thread::id>(3, callThreads[0]));
    }

    // A run that brings nothing to apply (an empty step, or a failure) empties the slot by itself:
    // the UI thread handles no event for it. A run with a step keeps the slot until the step is done.
    void slotWithoutApplyStep_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("needsUiThread");
        QTest::newRow("nothing to apply") << 0 << false;
        QTest::newRow("failure") << 1 << false;
        QTest::newRow("a step to apply") << 2 << true;
    }
    void slotWithoutApplyStep()
    {
        QFETCH(int, outcome);
        QFETCH(bool, needsUiThread);
        ServiceWorker worker;
        std::atomic<bool> release = false;
        std::atomic<bool> called = false;
        bool applied = false;
        QVERIFY(worker.start([&, outcome](const CancelFlag&) -> ServiceWorker::Apply {
            while (!release)
                std::this_thread::sleep_for(1ms);
            called = true;
            if (outcome == 1)
                throw std::runtime_error("no connection");
            if (outcome == 0)
                return nullptr;
            return [&applied] { applied = true; };
        }));
        QVERIFY(!worker.start([](const CancelFlag&) -> ServiceWorker::Apply { return nullptr; }));
        release = true;
        QVERIFY(waitWithoutEvents([&] { return called.load(); }));
        QCOMPARE(waitWithoutEvents([&] { return !worker.running(); }, 300ms), !needsUiThread);
        QTRY_VERIFY(!worker.running());
        QCOMPARE(applied, needsUiThread);
    }

    // A cancelled run ends at once for the slot; its outcome is never applied, and a run started
    // right after it is made as soon as the cancelled call has given the thread back.
    void cancelThenStartAgain()
    {
        ServiceWorker worker;
        std::atomic<bool> started = false;
        bool cancelledApplied = false;
        QVERIFY(worker.start([&](const CancelFlag& cancelled) -> ServiceWorker::Apply {
            untilCancelled(cancelled, started);
            return [&cancelledApplied] { cancelledApplied = true; };
        }));
        QVERIFY(waitWithoutEvents([&] { return started.load(); }));
        worker.cancel();
        QVERIFY(!worker.running());
        bool applied = false;
        QVERIFY(worker.start([&applied](const CancelFlag&) -> ServiceWorker::Apply {
            return [&applied] { applied = true; };
        }));
        QTRY_VERIFY(applied);
        QVERIFY(!worker.running());
        QVERIFY(!cancelledApplied);
    }

    // A step queued for the UI thread is dropped when the run is cancelled before it is handled.
    void cancelAfterTheCallDropsItsStep()
    {
        ServiceWorker worker;
        std::atomic<bool> called = false;
        bool applied = false;
        QVERIFY(worker.start([&](const CancelFlag&) -> ServiceWorker::Apply {
            called = true;
            return [&applied] { applied = true; };
        }));
        QVERIFY(waitWithoutEvents([&] { return called.load(); }));
        std::this_thread::sleep_for(50ms); // the step is queued by now
        worker.cancel();
        QTest::qWait(100);
        QVERIFY(!applied);
        QVERIFY(!worker.running());
    }

    // Going away stops the run under way and waits only for its call to notice.
    void destroyedWhileACallRuns()
    {
        std::atomic<bool> started = false;
        auto worker = std::make_unique<ServiceWorker>();
        QVERIFY(worker->start([&](const CancelFlag& cancelled) -> ServiceWorker::Apply {
            return untilCancelled(cancelled, started);
        }));
        QVERIFY(waitWithoutEvents([&] { return started.load(); }));
        const auto begin = std::chrono::steady_clock::now();
        worker.reset();
        QVERIFY(std::chrono::steady_clock::now() - begin < 1s);
    }
};

QTEST_MAIN(TestServiceWorker)
#include "service_worker_test.moc"
