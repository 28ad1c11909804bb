#pragma once

#include "fetch/text_decoder.h"
#include "notice/gbk_decoder.h"

#include <memory>
#include <optional>

namespace notice {

// Decodes the site's text files from GBK as they arrive, whatever character set a reply declares.
// The GBK table is built at the first body; without a GBK converter in the C library every fetch
// fails with "no GBK converter on this system".
class GbkBodyDecoder final : public fetch::TextDecoder {
public:
    void start(qsizetype expectedSize) override;
    void append(QByteArrayView bytes) override;
    QString finish() override;

private:
    std::unique_ptr<GbkDecoder> decoder_;
    std::optional<GbkDecoder::Stream> text_;
};

} // namespace notice
