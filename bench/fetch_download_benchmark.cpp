// Fetching a 1 MiB GBK text from a loopback server: the notice dialog's download client (request,
// reply, GBK decoding) against a libcurl easy handle fetching the same bytes from the same server
// (connection kept, no decoding).
#include "fetch/download_client.h"
#include "notice/gbk_body_decoder.h"
#include "tests/support/scripted_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <memory>
#include <string>

namespace {

// The exact body size; curlFetch requires every transfer to match it byte for byte.
constexpr std::size_t textSize = 1024 * 1024;

// A notice line in GBK: Chinese text, full-width punctuation, ASCII and a line break.
const std::string noticeLine =
    "\xd3\xc3\xbb\xa7\xb1\xd8\xb6\xc1\xa3\xba\xb9\xc9\xca\xd0\xd3\xd0\xb7\xe7\xcf\xd5\xa3\xac\xc8\xeb\xca\xd0"
    "\xd0\xe8\xbd\xf7\xc9\xf7\xa1\xa3\xb1\xbe\xc8\xed\xbc\xfe\xcc\xe1\xca\xbe\xd0\xc5\xcf\xa2\xbd\xf6\xb9\xa9"
    "\xb2\xce\xbf\xbc\xa3\xac\xbe\xdd\xb4\xcb\xb2\xd9\xd7\xf7\xb7\xe7\xcf\xd5\xd7\xd4\xb8\xba\xa1\xa3"
    "Kestrava 1.6\r\n";

// Repeats the notice line while a whole copy still fits, then pads with 'x' to exactly textSize
// bytes, so no line is cut midway.
std::string gbkText()
{
    std::string text;
    while (text.size() + noticeLine.size() <= textSize)
        text += noticeLine;
    text.append(textSize - text.size(), 'x');
    return text;
}

// One server for the whole process, built on first use as a function-local static, so every
// benchmark fetches from the same address; the handler ignores the request and answers each path
// with the same 200 reply.
testsupport::ScriptedServer& server()
{
    static const auto instance = [] {
        auto created = std::make_unique<testsupport::ScriptedServer>();
        testsupport::ScriptedReply reply;
        reply.bytes =
            testsupport::ScriptedServer::response(200, "OK", {"Content-Type: text/plain"}, gbkText());
        // The reply is captured by value, so the handler owns its bytes for as long as the server
        // lives.
        created->setHandler([reply](const testsupport::RecordedRequest&) { return reply; });
        return created;
    }();
    return *instance;
}

// The client is built once outside the loop, and each iteration times one fetchText of the whole
// body.
void downloadClientFetch(benchmark::State& state)
{
    const auto url = QString::fromStdString(server().url("/maintext.txt"));
    fetch::DownloadClient client(std::make_unique<notice::GbkBodyDecoder>());
    for (auto _ : state) {
        const auto result = client.fetchText(url);
        // The check is loose on purpose: decoded text counts UTF-16 units, at most the number of
        // GBK bytes, so only a clearly short result fails.
        if (!result.ok || result.text.size() < 500'000)
            state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(result.text.constData());
    }
    // Throughput is credited at the raw byte size, so this and curlFetch compare on the same
    // scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(textSize));
}

// The decoding step alone, for reading the figures above.
void gbkDecode(benchmark::State& state)
{
    const auto decoder = notice::GbkDecoder::create();
    const auto bytes = QByteArray::fromStdString(gbkText());
    for (auto _ : state) {
        const auto text = decoder->decode(bytes);
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(textSize));
}

// Building the decoder's table from the C library's converter, once per client.
void gbkDecoderCreate(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(notice::GbkDecoder::create().get());
}

// libcurl write callback: returning the full size*count tells curl every byte was taken, and a
// smaller value would abort the transfer.
std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

void curlFetch(benchmark::State& state)
{
    const auto url = server().url("/maintext.txt");
    const std::unique_ptr<CURL, CurlEasyCleanup> curl(curl_easy_init());
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        // Emptied each round so the size check sees only this transfer's bytes.
        body.clear();
        if (curl_easy_perform(curl.get()) != CURLE_OK || body.size() != textSize)
            state.SkipWithError("curl failed");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(textSize));
}

} // namespace

// Wall time, since the benchmark thread's CPU time would miss the wait on the server.
BENCHMARK(downloadClientFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(curlFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(gbkDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(gbkDecoderCreate)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Brackets all benchmarks: global init before any easy handle exists, cleanup after the last
    // is gone.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
