#pragma once

#include <QByteArrayView>
#include <QString>

namespace fetch {

// Turns the body of a successful reply into text as its bytes arrive, one body at a time: start(),
// append() for each piece, then finish(). A decoder that cannot work throws FetchFailure from
// start(), and the fetch fails with its reason.
class TextDecoder {
public:
    virtual ~TextDecoder() = default;
    // `expectedSize`: the body's size when the reply gives it, else 0.
    virtual void start(qsizetype expectedSize) = 0;
    virtual void append(QByteArrayView bytes) = 0;
    virtual QString finish() = 0;
};

} // namespace fetch
