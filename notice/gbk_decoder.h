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

    static constexpr char16_t replacement = 0xFFFD;

private:
    GbkDecoder() = default;

    static constexpr int leadCount = 0xFE - 0x81 + 1;
    static constexpr int trailCount = 0xFE - 0x40 + 1;
    // 0 marks a pair that names no character.
    std::array<char16_t, leadCount * trailCount> pairs_{};
    char16_t byte80_ = replacement;
    char16_t byteFF_ = replacement;
};

} // namespace notice
