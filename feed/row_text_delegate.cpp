/*
 * Paints each cell as plain text, elided on the right to the cell's width less a 3-pixel margin on
 * each side and centred vertically, over a highlight fill when the row is selected. The laid-out
 * texts are cached by text and width for one font; a change of font, or a full cache, empties it.
 */
#include "feed/row_text_delegate.h"

#include <QApplication>
#include <QPainter>

namespace feed {
namespace {
constexpr int kTextMargin = 3;
constexpr qsizetype kCacheLimit = 4096; // texts kept; more are dropped all at once
} // namespace

const QStaticText& RowTextDelegate::laidOut(const QString& text, int width, const QFont& font) const
{
    // Emptying all at once at the limit bounds the cache without tracking use; a new column width
    // makes new keys rather than reusing old ones.
    if (font != cachedFont_ || cache_.size() >= kCacheLimit) {
        cache_.clear();
        cachedFont_ = font;
    }
    const Key key{text, width};
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        QStaticText laid(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font);
        found = cache_.insert(key, laid);
    }
    // paint uses this reference at once; a later call may clear or grow the cache.
    return *found;
}

void RowTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const bool selected = item.state.testFlag(QStyle::State_Selected);
    const auto group = item.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->fillRect(item.rect, item.palette.brush(group, QPalette::Highlight));

    const auto area = item.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    // The highlight is already drawn, so an empty or too narrow cell still shows as selected.
    if (item.text.isEmpty() || area.width() <= 0)
        return;
    const auto& text = laidOut(item.text, area.width(), item.font);
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setClipRect(item.rect);
    // Example: an area 20 px high and a text 14 px high put the text 3 px below the area's top.
    const auto top = area.top() + (area.height() - text.size().height()) / 2;
    painter->drawStaticText(QPointF(area.left(), top), text);
    painter->restore();
}

} // namespace feed
