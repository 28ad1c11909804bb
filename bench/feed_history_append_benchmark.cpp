// The history list keeps its order by inserting each row at its sorted place. This measures
// AppendReply of 100,000 history lines into the sorted list (in arrival order of time, and
// shuffled), and beside it the naive way: a full re-sort of the list after every added row.
#include "feed/history_order.h"
#include "feed/record_lines.h"
#include "feed/report_list.h"
#include "platform/sound.h"

#include <QApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace {

class SilentSound final : public platform::AlertSound {
public:
    void PlayAlertSound() override {}
};

// `count` history lines of nine fields, oldest first, or shuffled.
QString historyReply(int count, bool shuffled)
{
    QStringList lines;
    lines.reserve(count);
    const QDateTime start(QDate(2026, 10, 1), QTime(9, 30));
    for (int i = 0; i < count; ++i) {
        lines.append(u"%1|%2|示例股份%3|%4|%5|%6|%7|%8|上海A股"_s
                         .arg(start.addSecs(i * 7).toString(u"yyyy-MM-dd HH:mm:ss"_s))
                         .arg(600000 + i % 977)
                         .arg(i % 977)
                         .arg(i % 3 == 0 ? u"卖出"_s : u"买入"_s)
                         .arg(100 * (1 + i % 50))
                         .arg(1000 + i % 4000)
                         .arg(10.5 + (i % 300) / 10.0, 0, 'f', 2)
                         .arg(1050.0 * (1 + i % 50), 0, 'f', 2));
    }
    if (shuffled)
        std::shuffle(lines.begin(), lines.end(), std::mt19937(42));
    return lines.join(u"\r\n"_s);
}

void appendReply(benchmark::State& state, bool shuffled)
{
    const auto reply = historyReply(int(state.range(0)), shuffled);
    SilentSound sound;
    for (auto _ : state) {
        feed::ReportList list(feed::RecordListModel::Kind::History);
        list.resize(788, 480);
        feed::AppendReply(list, reply, sound);
        benchmark::DoNotOptimize(list.rows().rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AppendReplyInTimeOrder(benchmark::State& state) { appendReply(state, false); }
void BM_AppendReplyShuffled(benchmark::State& state) { appendReply(state, true); }

// The naive baseline: every added row re-sorts the whole list with the same comparison.
void BM_FullResortAfterEveryRow(benchmark::State& state)
{
    const auto lines = feed::splitLines(historyReply(int(state.range(0)), true));
    const feed::HistoryOrder order;
    for (auto _ : state) {
        QList<QStringList> rows;
        for (const auto& line : lines) {
            rows.append(feed::splitFields(line));
            std::stable_sort(rows.begin(), rows.end(), [&](const QStringList& a, const QStringList& b) {
                return order.compare(a, b) < 0;
            });
        }
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_AppendReplyInTimeOrder)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendReplyShuffled)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullResortAfterEveryRow)->Arg(2000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
