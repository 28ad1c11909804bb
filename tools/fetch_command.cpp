#include "tools/commands.h"

#include "notice/download_client.h"
#include "tools/fetch_output.h"

#include <cstdio>

// kestrava-cli fetch URL [URL...]: fetches each URL in order through one download client, as the
// notice dialog does (connection and cookies kept from one fetch to the next), and prints one JSON
// line per URL. Exit status 0 when every fetch succeeded, 1 otherwise, 2 on wrong usage.
int runFetchCommand(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.first().startsWith(u'-')) {
        std::fputs("usage: kestrava-cli fetch URL [URL...]\n", stderr);
        return 2;
    }
    notice::DownloadClient client;
    bool allSucceeded = true;
    for (const auto& url : arguments) {
        const auto result = client.fetchText(url);
        allSucceeded = allSucceeded && result.ok;
        const auto line = fetchResultJson(result) + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    return allSucceeded ? 0 : 1;
}
