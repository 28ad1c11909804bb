/*
 * Adapts GbkDecoder to the TextDecoder calls: start makes a fresh stream per body, append feeds
 * it, and finish returns the text and drops the stream, so start must come before either.
 */
#include "notice/gbk_body_decoder.h"

#include "fetch/fetch_failure.h"

namespace notice {

void GbkBodyDecoder::start(qsizetype expectedSize)
{
    if (!decoder_) {
        decoder_ = GbkDecoder::create();
        if (!decoder_)
            throw fetch::FetchFailure(QStringLiteral("no GBK converter on this system"));
    }
    text_.emplace(*decoder_, expectedSize);
}

void GbkBodyDecoder::append(QByteArrayView bytes) { text_->append(bytes); }

QString GbkBodyDecoder::finish()
{
    auto text = text_->finish();
    text_.reset();
    return text;
}

} // namespace notice
