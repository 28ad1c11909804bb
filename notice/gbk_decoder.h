#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>

namespace notice {

// Decodes GBK (code page 936) bytes into UTF-16 text.
//
// The mapping comes from the C library's iconv converter: at construction every GBK byte and byte
// pair is converted once into a table, and decoding then reads the table, which is several times
// faster than converting the whole body through iconv.
//
// A decoder can also take a body piece by piece as it arrives (Stream), so that decoding overlaps
// with receiving.
//
// Bytes that are not valid GBK never fail the decoding; each becomes U+FFFD:
// - a lead byte (0x81..0xFE) with a trail byte (0x40..0xFE except 0x7F) that together name no
//   character: one U+FFFD for the pair;
// - a lead byte followed by anything else (an ASCII byte, 0x7F, 0xFF), or standing last in the
//   body: one U+FFFD for the lead byte alone, and decoding goes on with the next byte;
// - a byte 0x80 or 0xFF that the converter does not map: one U+FFFD.
class GbkDecoder final {
public:
    // Null when the C library has no GBK converter.
    static std::unique_ptr<GbkDecoder> create();

    QString decode(QByteArrayView bytes) const;

    // Decodes a body given in pieces; a pair split between two pieces is joined.
    class Stream final {
    public:
        // `expectedSize`: the body size if known, to size the text once.
        explicit Stream(const GbkDecoder& decoder, qsizetype expectedSize = 0);
        void append(QByteArrayView bytes);
        // The text of everything appended; a lead byte left at the end becomes U+FFFD.
        QString finish();

    private:
        const GbkDecoder& decoder_;
        QString text_;
        qsizetype used_ = 0;
        int pendingLead_ = -1;
    };

    static constexpr char16_t replacement = 0xFFFD;

private:
    GbkDecoder() = default;
    // Decodes whole characters from [in, end) to `out`; returns the new end of the output. A lead
    // byte standing last is left undecoded when `final` is false, and *consumed tells how far it got.
    char16_t* decodeInto(const unsigned char* in, const unsigned char* end, char16_t* out, bool final,
                         const unsigned char** consumed) const;

    // The character of every byte pair, indexed by the pair read as a 16-bit number in the
    // machine's byte order; 0 where the pair names no character (this includes every pair whose
    // first byte is not a lead byte).
    // Two entries of room past the end for the vector path, which reads 32 bits per entry.
    std::array<char16_t, 256 * 256 + 2> pairs_{};
    bool vectorPairs_ = false; // the processor can gather eight table entries at once
    char16_t byte80_ = replacement;
    char16_t byteFF_ = replacement;
};

} // namespace notice
