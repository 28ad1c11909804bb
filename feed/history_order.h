#pragma once

#include <QStringList>

namespace feed {

// The ordering state of the history list: the column whose header was clicked last and the
// direction the next sort uses (kAscending or kDescending). A header click sorts by the state
// as it stands and then flips the direction, so the direction alternates with every click,
// whatever column is clicked.
struct HistoryOrder {
    static constexpr qint32 kAscending = 0;
    static constexpr qint32 kDescending = 1;

    qint32 ColumnToSort = 0;
    qint32 sortFlag = kAscending;

    // Negative when row `a` comes before row `b`, positive when after, 0 when they are equal.
    // Every column compares as text, ASCII letters folded; descending swaps the texts, and on the
    // first column descending compares without folding. A missing field counts as empty.
    int compare(const QStringList& a, const QStringList& b) const;
};

} // namespace feed
