// Replies from a download host, as bytes on a connection: status lines, header blocks, the three
// body framings, several replies in a row (a kept connection), and the cookies of every head.
//
// Differential: the stream is read once as it comes whole and once cut at points the fuzzer
// chooses, and both readings must give the same replies, failures and cookies. Each body is also
// decoded from GBK whole and in pieces cut at the same points, which must give the same text.
//
// Input: one byte with the number of cuts (low four bits), the stream, then two bytes per cut at
// the end, each a position in the stream.
#include "fetch/cookie_jar.h"
#include "fetch/fetch_failure.h"
#include "fetch/http_reply_reader.h"
#include "notice/gbk_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Hands out the stream in the pieces between `cuts` (sorted positions), never more than asked.
class CutSource final : public fetch::ByteSource {
public:
    CutSource(QByteArrayView stream, std::vector<std::size_t> cuts)
        : stream_(stream)
        , cuts_(std::move(cuts))
    {}
    std::size_t receive(char* buffer, std::size_t capacity) override
    {
        while (next_ < cuts_.size() && cuts_[next_] <= offset_)
            ++next_;
        const auto end = next_ < cuts_.size() ? cuts_[next_] : static_cast<std::size_t>(stream_.size());
        const auto piece = std::min(capacity, end - offset_);
        std::memcpy(buffer, stream_.data() + offset_, piece);
        offset_ += piece;
        return piece;
    }

private:
    QByteArrayView stream_;
    std::vector<std::size_t> cuts_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

// Everything a reading of the stream gives, written down so that two readings can be compared.
QByteArray readAll(fetch::ByteSource& source, const notice::GbkDecoder& decoder,
                   const std::vector<std::size_t>& cuts)
{
    fetch::ReplyLimits limits;
    limits.longestLine = 256;
    limits.mostHeaderLines = 64;
    limits.largestBody = 1 << 16;
    fetch::ReplyReader reader(source, limits);
    fetch::CookieJar jar;
    const fetch::FetchTarget url{"dl.site.test", 8080, "/dir/maintext.txt?x=1"};
    constexpr qint64 now = 1'700'000'000;
    QByteArray transcript;
    try {
        for (int replies = 0; replies < 8 && reader.atReplyBoundary(); ++replies) {
            const auto reply = reader.read([&](const fetch::ReplyHead& head) {
                transcript += head.statusLine + '\n' + QByteArray::number(head.status) + '\n';
                for (const auto& [name, value] : head.headers)
                    transcript += name + ": " + value + '\n';
                jar.takeFrom(head, url, now);
            });
            transcript += "body " + QByteArray::number(reply.body.size()) + '\n' + reply.body + '\n';

            const auto whole = decoder.decode(reply.body);
            notice::GbkDecoder::Stream stream(decoder);
            qsizetype from = 0;
            for (const auto cut : cuts) {
                const auto at = static_cast<qsizetype>(cut) % (reply.body.size() + 1);
                if (at > from) {
                    stream.append(QByteArrayView(reply.body).sliced(from, at - from));
                    from = at;
                }
            }
            stream.append(QByteArrayView(reply.body).sliced(from));
            if (stream.finish() != whole)
                __builtin_trap();
        }
    } catch (const fetch::FetchFailure& failure) {
        transcript += "failed: " + failure.error().message.toUtf8() + '\n';
    }
    transcript += "cookies: " + jar.cookieHeaderFor(url, now) + '\n';
    return transcript;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto decoder = notice::GbkDecoder::create();
    if (size == 0)
        return 0;
    const std::size_t cutCount = std::min<std::size_t>(data[0] & 0x0f, (size - 1) / 2);
    const QByteArrayView stream(data + 1, static_cast<qsizetype>(size - 1 - 2 * cutCount));
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i) {
        const auto* at = data + size - 2 * (i + 1);
        cuts.push_back((std::size_t{at[0]} << 8 | at[1]) % (static_cast<std::size_t>(stream.size()) + 1));
    }
    std::sort(cuts.begin(), cuts.end());

    CutSource whole(stream, {});
    CutSource cut(stream, cuts);
    if (readAll(whole, *decoder, cuts) != readAll(cut, *decoder, cuts))
        __builtin_trap();
    return 0;
}
