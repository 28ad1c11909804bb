#include "notice/gbk_decoder.h"

#include <cerrno>
#include <iconv.h>

namespace notice {
namespace {

struct IconvCloser {
    void operator()(iconv_t handle) const { iconv_close(handle); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvHandle openGbkToUtf16()
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const char* target = "UTF-16LE";
#else
    const char* target = "UTF-16BE";
#endif
    const auto handle = iconv_open(target, "GBK");
    if (handle == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(handle);
}

// Converts one complete GBK sequence; 0 when it names no single UTF-16 code unit.
char16_t convertOne(iconv_t converter, const char* sequence, std::size_t length)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {sequence[0], length > 1 ? sequence[1] : '\0'};
    char16_t out[4] = {};
    char* inPointer = in;
    std::size_t inLeft = length;
    auto* outPointer = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 || sizeof out - outLeft != sizeof(char16_t))
        return 0;
    return out[0];
}

bool isLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isTrail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

} // namespace

std::unique_ptr<GbkDecoder> GbkDecoder::create()
{
    const auto converter = openGbkToUtf16();
    if (!converter)
        return nullptr;
    std::unique_ptr<GbkDecoder> decoder(new GbkDecoder);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const auto unit = trail == 0x7F ? char16_t(0) : convertOne(converter.get(), pair, 2);
            decoder->pairs_[static_cast<std::size_t>((lead - 0x81) * trailCount + (trail - 0x40))] = unit;
        }
    }
    const char single80 = '\x80';
    const char singleFF = '\xFF';
    if (const auto unit = convertOne(converter.get(), &single80, 1))
        decoder->byte80_ = unit;
    if (const auto unit = convertOne(converter.get(), &singleFF, 1))
        decoder->byteFF_ = unit;
    return decoder;
}

QString GbkDecoder::decode(QByteArrayView bytes) const
{
    // Every byte gives at most one UTF-16 code unit.
    QString text(bytes.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    auto* const outBegin = out;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    while (in != end) {
        const unsigned char byte = *in;
        if (byte < 0x80) {
            *out++ = byte;
            ++in;
        } else if (isLead(byte) && end - in >= 2 && isTrail(in[1])) {
            const auto unit = pairs_[static_cast<std::size_t>((byte - 0x81) * trailCount + (in[1] - 0x40))];
            *out++ = unit != 0 ? unit : replacement;
            in += 2;
        } else {
            *out++ = byte == 0x80 ? byte80_ : byte == 0xFF ? byteFF_ : replacement;
            ++in;
        }
    }
    text.truncate(out - outBegin);
    return text;
}

} // namespace notice
