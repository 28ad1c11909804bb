#include "notice/gbk_decoder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The table index of the two bytes at `bytes`: their 16-bit value in the machine's byte order.
std::uint16_t pairKey(const unsigned char* bytes)
{
    std::uint16_t key;
    std::memcpy(&key, bytes, 2);
    return key;
}

#if defined(__x86_64__)
// Decodes blocks of eight two-byte characters with a vector gather from the pair table, as long as
// every byte of a block has its high bit set and every pair names a character; returns where it
// stopped. `table` must have two entries of room past its last index.
__attribute__((target("avx2"))) const unsigned char*
decodePairBlocks(const unsigned char* in, const unsigned char* end, char16_t*& out, const char16_t* table)
{
    const __m256i lowHalves = _mm256_set1_epi32(0xFFFF);
    while (end - in >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(bytes) != 0xFFFF)
            break;
        const __m256i keys = _mm256_cvtepu16_epi32(bytes);
        const __m256i units =
            _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), keys, 2), lowHalves);
        const __m256i unmapped = _mm256_cmpeq_epi32(units, _mm256_setzero_si256());
        if (!_mm256_testz_si256(unmapped, unmapped))
            break;
        const __m128i packed =
            _mm_packus_epi32(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
        in += 16;
        out += 8;
    }
    return in;
}
#endif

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
            if (trail == 0x7F)
                continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            decoder->pairs_[pairKey(reinterpret_cast<const unsigned char*>(pair))] =
                convertOne(converter.get(), pair, 2);
        }
    }
    const char single80 = '\x80';
    const char singleFF = '\xFF';
    if (const auto unit = convertOne(converter.get(), &single80, 1))
        decoder->byte80_ = unit;
    if (const auto unit = convertOne(converter.get(), &singleFF, 1))
        decoder->byteFF_ = unit;
#if defined(__x86_64__)
    decoder->vectorPairs_ = __builtin_cpu_supports("avx2");
#endif
    return decoder;
}

char16_t* GbkDecoder::decodeInto(const unsigned char* in, const unsigned char* end, char16_t* out, bool final,
                                 const unsigned char** consumed) const
{
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    while (in != end) {
        // A run of characters of two bytes.
#if defined(__x86_64__)
        if (vectorPairs_)
            in = decodePairBlocks(in, end, out, pairs_.data());
#endif
        while (end - in >= 2) {
            const auto unit = pairs_[pairKey(in)];
            if (unit == 0)
                break;
            *out++ = unit;
            in += 2;
        }
        if (in == end)
            break;
        const unsigned char byte = *in;
        if (byte < 0x80) {
            // A run of ASCII, eight bytes at a time where it can.
            *out++ = byte;
            ++in;
            while (end - in >= 8) {
                std::uint64_t word;
                std::memcpy(&word, in, 8);
                if ((word & highBits) != 0)
                    break;
                for (int i = 0; i < 8; ++i)
                    out[i] = in[i];
                in += 8;
                out += 8;
            }
            while (in != end && *in < 0x80)
                *out++ = *in++;
            continue;
        }
        if (end - in >= 2) {
            if (isLead(byte) && isTrail(in[1])) { // a pair that names no character
                *out++ = replacement;
                in += 2;
                continue;
            }
        } else if (isLead(byte) && !final) {
            break; // its trail byte may come with the next piece
        }
        *out++ = byte == 0x80 ? byte80_ : byte == 0xFF ? byteFF_ : replacement;
        ++in;
    }
    *consumed = in;
    return out;
}

QString GbkDecoder::decode(QByteArrayView bytes) const
{
    Stream stream(*this, bytes.size());
    stream.append(bytes);
    return stream.finish();
}

GbkDecoder::Stream::Stream(const GbkDecoder& decoder, qsizetype expectedSize)
    : decoder_(decoder)
{
    text_.resize(expectedSize);
}

void GbkDecoder::Stream::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Every byte gives at most one UTF-16 code unit.
    const auto needed = used_ + bytes.size() + (pendingLead_ >= 0 ? 1 : 0);
    if (text_.size() < needed)
        text_.resize(std::max(needed, text_.size() * 2));
    auto* const begin = reinterpret_cast<char16_t*>(text_.data());
    auto* out = begin + used_;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    if (pendingLead_ >= 0) {
        const unsigned char pair[2] = {static_cast<unsigned char>(pendingLead_), *in};
        const unsigned char* pairEnd = nullptr;
        out = decoder_.decodeInto(pair, pair + 2, out, true, &pairEnd);
        in += pairEnd - pair - 1; // the trail byte, if the pair took it
        pendingLead_ = -1;
    }
    const unsigned char* consumed = nullptr;
    out = decoder_.decodeInto(in, end, out, false, &consumed);
    if (consumed != end)
        pendingLead_ = *consumed;
    used_ = out - begin;
}

QString GbkDecoder::Stream::finish()
{
    if (pendingLead_ >= 0) {
        if (text_.size() < used_ + 1)
            text_.resize(used_ + 1);
        text_[used_++] = QChar(replacement);
        pendingLead_ = -1;
    }
    text_.truncate(used_);
    return std::move(text_);
}

} // namespace notice
