#pragma once

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace feed {

// Paints the cells of a report list: the text, cut with an ellipsis to the cell's width, in the
// row's colour, over the selection highlight. The laid-out texts are kept between paints, so a
// repaint of the list does not shape every visible text again.
class RowTextDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    Q_DISABLE_COPY_MOVE(RowTextDelegate)
    ~RowTextDelegate() override = default;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    const QStaticText& laidOut(const QString& text, int width, const QFont& font) const;

    struct Key {
        QString text;
        int width;
        bool operator==(const Key& other) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.text, key.width); }

    mutable QHash<Key, QStaticText> cache_;
    mutable QFont cachedFont_;
};

} // namespace feed
