// Set-Cookie and Set-Cookie2 header values, taken into a jar and sent back.
#include "fetch/cookie_jar.h"
#include "fetch/cookie_parser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fetch::ReplyHead head;
    head.status = 200;
    // One header value a line; a line starting with "2" is a Set-Cookie2 value.
    for (const auto& line : input.split('\n')) {
        if (line.startsWith('2'))
            head.headers.append({"Set-Cookie2", line.mid(1)});
        else
            head.headers.append({"Set-Cookie", line});
        (void)fetch::parseCookieDate(line);
    }
    fetch::CookieJar jar;
    const fetch::FetchTarget origin{"www.site.test", 80, "/dir/page"};
    jar.takeFrom(head, origin, 1'700'000'000);
    (void)jar.cookieHeaderFor(origin, 1'700'000'000);
    (void)jar.cookieHeaderFor(fetch::FetchTarget{"dl.site.test", 8080, "/"}, 1'800'000'000);
    return 0;
}
