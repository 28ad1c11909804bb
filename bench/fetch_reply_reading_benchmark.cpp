// Reading one reply from memory, whole and cut into pieces as a network delivers it: the reply
// reader must stay linear in the size of the reply however small the pieces are. The reply has
// 1000 header lines and a chunked body of 4 KiB chunks; the first argument is the number of
// chunks, the second the piece size (0: whole). Bytes per second should stay flat along both.
#include "fetch/http_reply_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

namespace {

QByteArray replyWith(int chunks)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
    for (int i = 0; i < 998; ++i)
        reply += "X-Header-" + QByteArray::number(i) + ": some value of a typical length\r\n";
    reply += "\r\n";
    const QByteArray chunk(4096, 'c');
    for (int i = 0; i < chunks; ++i)
        reply += "1000\r\n" + chunk + "\r\n";
    return reply + "0\r\n\r\n";
}

class PieceSource final : public fetch::ByteSource {
public:
    PieceSource(const QByteArray& bytes, std::size_t pieceSize)
        : bytes_(bytes)
        , pieceSize_(pieceSize == 0 ? static_cast<std::size_t>(bytes.size()) : pieceSize)
    {}
    std::size_t receive(char* buffer, std::size_t capacity) override
    {
        const auto piece =
            std::min({capacity, pieceSize_, static_cast<std::size_t>(bytes_.size()) - offset_});
        std::memcpy(buffer, bytes_.constData() + offset_, piece);
        offset_ += piece;
        return piece;
    }

private:
    const QByteArray& bytes_;
    std::size_t pieceSize_;
    std::size_t offset_ = 0;
};

void readReply(benchmark::State& state)
{
    const auto reply = replyWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PieceSource source(reply, static_cast<std::size_t>(state.range(1)));
        fetch::ReplyReader reader(source);
        const auto read = reader.read();
        if (read.body.size() != state.range(0) * 4096)
            state.SkipWithError("short body");
        benchmark::DoNotOptimize(read.body.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * reply.size());
}

} // namespace

BENCHMARK(readReply)
    ->ArgsProduct({{64, 256, 1024}, {0, 1500, 7}})
    ->ArgNames({"chunks", "piece"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
