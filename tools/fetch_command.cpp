#include "fetch/download_client.h"
#include "notice/gbk_body_decoder.h"
#include "tools/commands.h"
#include "tools/json_line.h"

// kestrava-cli fetch URL [URL...]: fetches each URL in order through one download client, as the
// notice dialog does (connection and cookies kept from one fetch to the next), and prints one JSON
// line per URL: {"ok":true,"text":...} or {"ok":false,"message":...} with "status":N when an HTTP
// status failed it. Exit status 0 when every fetch succeeded, 1 otherwise, 2 on wrong usage.
namespace {

void printResult(const fetch::FetchResult& result)
{
    JsonLine line;
    if (result.ok) {
        line.add("ok", true).add("text", result.text).print();
        return;
    }
    line.add("ok", false).add("message", result.error.message);
    if (result.error.status)
        line.add("status", std::int64_t{*result.error.status});
    line.print();
}

} // namespace

FetchCommand::FetchCommand()
    : Command("fetch", "usage: kestrava-cli fetch URL [URL...]\n")
{}

int FetchCommand::execute()
{
    // A first argument starting with "-" is wrong usage as it always was, also "-" and "--", which
    // the parser would take for a URL and for the end of the options.
    if (arguments().isEmpty() || arguments().first().startsWith(u'-'))
        return wrongUsage({});
    fetch::DownloadClient client(std::make_unique<notice::GbkBodyDecoder>());
    bool allSucceeded = true;
    for (const auto& url : parser().positionalArguments()) {
        const auto result = client.fetchText(url);
        allSucceeded = allSucceeded && result.ok;
        printResult(result);
    }
    return allSucceeded ? kExitSucceeded : kExitFailed;
}
