// Replies from a download host, as bytes on a connection: status lines, header blocks, the three
// body framings, several replies in a row (a kept connection), and the cookies of every head.
#include "notice/cookie_jar.h"
#include "notice/fetch_failure.h"
#include "notice/gbk_decoder.h"
#include "notice/reply_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Hands out the input in pieces of varying size, as a socket would.
class PieceSource final : public notice::ByteSource {
public:
    PieceSource(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {}
    std::size_t receive(char* buffer, std::size_t capacity) override
    {
        const std::size_t piece = std::min({capacity, size_ - offset_, 1 + (offset_ * 7919 % 37)});
        std::memcpy(buffer, data_ + offset_, piece);
        offset_ += piece;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto decoder = notice::GbkDecoder::create();
    PieceSource source(data, size);
    notice::ReplyLimits limits;
    limits.longestLine = 256;
    limits.mostHeaderLines = 64;
    limits.largestBody = 1 << 16;
    notice::ReplyReader reader(source, limits);
    notice::CookieJar jar;
    const notice::UrlParts url{"dl.site.test", 8080, "/dir/maintext.txt?x=1"};
    try {
        for (int replies = 0; replies < 8 && !reader.peerClosed(); ++replies) {
            const auto reply =
                reader.read([&](const notice::ReplyHead& head) { jar.takeFrom(head, url, 1'700'000'000); });
            // Decoded whole and in pieces, the text must be the same.
            const auto whole = decoder->decode(reply.body);
            notice::GbkDecoder::Stream stream(*decoder);
            for (qsizetype at = 0; at < reply.body.size(); at += 13)
                stream.append(
                    QByteArrayView(reply.body).sliced(at, std::min<qsizetype>(13, reply.body.size() - at)));
            if (stream.finish() != whole)
                __builtin_trap();
            (void)jar.cookieHeaderFor(url, 1'700'000'000);
        }
    } catch (const notice::FetchFailure&) {
    }
    return 0;
}
