#pragma once

#include <QByteArrayView>
#include <algorithm>

namespace fetch {

// Bounds-checked slices of a byte view (positions past the end give an empty view).
inline QByteArrayView viewMid(QByteArrayView view, qsizetype position, qsizetype length = -1)
{
    position = std::clamp<qsizetype>(position, 0, view.size());
    const auto left = view.size() - position;
    return view.sliced(position, length < 0 ? left : std::min(length, left));
}

inline QByteArrayView viewLeft(QByteArrayView view, qsizetype length)
{
    return view.first(std::clamp<qsizetype>(length, 0, view.size()));
}

} // namespace fetch
