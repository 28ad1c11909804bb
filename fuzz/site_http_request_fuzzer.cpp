// Feeds arbitrary bytes to the site's HTTP request reader (Beast's parser under the checks of our
// own) three ways: whole, cut in two at a point the input chooses, and one byte at a time, reading
// pipelined requests one after the other until one fails or the bytes run out, then as if the
// client half-closed. The three readings must agree request by request, and every request read must
// keep within the bounds and rules of the reader: head and body bounds, exactly one Host, no
// transfer coding but chunked. The first two bytes choose the cut and whether the bounds are the
// site's or small ones that short inputs reach.
#include "site/http/request_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using site::http::Limits;
using site::http::RequestReader;

Limits smallLimits()
{
    Limits limits;
    limits.requestLine = 64;
    limits.headerLine = 48;
    limits.headerLines = 4;
    limits.head = 160;
    limits.chunkLine = 12;
    limits.body = 100;
    return limits;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "site_http_request_fuzzer: %s\n", what);
        std::abort();
    }
}

// One request as read: how it ended and what it held, in one text to compare.
std::string summary(const RequestReader& reader, const Limits& limits)
{
    const auto& request = reader.request();
    std::string text = std::to_string(static_cast<int>(reader.state())) + ' ' +
                       std::to_string(reader.errorStatus()) + '\n' + request.method + '\n' + request.target +
                       '\n' + request.path + '\n' + request.version + '\n';
    if (reader.state() == RequestReader::State::Complete) {
        check(request.target.size() <= limits.requestLine, "target past the request line bound");
        check(request.headers.size() <= limits.headerLines, "more header lines than the bound");
        std::size_t head = 0;
        for (const auto& [name, value] : request.headers) {
            check(name.size() + value.size() + 1 <= limits.headerLine, "header line past its bound");
            head += name.size() + value.size() + 1;
            text += name + ':' + value + '\n';
        }
        check(head <= limits.head, "head past its bound");
        check(request.version == "HTTP/1.0" || request.version == "HTTP/1.1", "version not 1.x");
        std::size_t hosts = 0;
        for (const auto& field : request.headers)
            hosts += site::http::equalsIgnoringCase(field.first, "Host") ? 1 : 0;
        check(hosts == 1 || (hosts == 0 && request.minorVersion == 0), "not exactly one Host");
        const auto codings = request.listElements("Transfer-Encoding");
        check(codings.empty() ||
                  (codings.size() == 1 && site::http::equalsIgnoringCase(codings[0], "chunked")),
              "a transfer coding but chunked");
        check(!(request.chunked && request.header("Content-Length")), "chunked with a Content-Length");
    }
    check(request.body.size() <= limits.body, "body past its bound");
    text += request.body;
    return text;
}

// The requests `input` holds when it arrives in pieces ending at `cuts` (ascending, the last one
// the input's size).
std::vector<std::string> readAll(std::string_view input, const std::vector<std::size_t>& cuts,
                                 const Limits& limits)
{
    std::vector<std::string> requests;
    RequestReader reader(limits);
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        std::string_view piece = input.substr(from, to - from);
        from = to;
        while (!piece.empty()) {
            piece.remove_prefix(reader.feed(piece));
            if (reader.state() == RequestReader::State::Failed) {
                requests.push_back(summary(reader, limits));
                return requests;
            }
            if (reader.state() == RequestReader::State::Complete) {
                requests.push_back(summary(reader, limits));
                reader.reset();
            }
        }
    }
    reader.finish();
    requests.push_back(summary(reader, limits));
    return requests;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Limits limits = (data[0] & 1) != 0 ? smallLimits() : Limits{};
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = input.empty() ? 0 : data[1] % (input.size() + 1);

    const auto whole = readAll(input, {input.size()}, limits);
    check(readAll(input, {cut, input.size()}, limits) == whole, "a cut in two reads differently");
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at <= input.size(); ++at)
        everyByte.push_back(at);
    check(readAll(input, everyByte, limits) == whole, "byte by byte reads differently");
    return 0;
}
