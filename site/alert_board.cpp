/*
 * Holds one day's alert lines for the polls, behind a shared_mutex: after, day and size read under
 * a shared lock, and reset and append write under an exclusive one. A poll passes the day it knows
 * and how many alerts it has seen. It gets back the rest, joined by LF, or nothing when the board
 * holds another day.
 */
#include "site/alert_board.h"

#include <mutex>

namespace site {

std::optional<AlertSlice> AlertBoard::after(const QString& day, int oldCount) const
{
    const std::shared_lock lock(mutex_);
    // A day mismatch gives nothing instead of an empty slice, so the caller can tell a stale day
    // from a day without new alerts.
    if (day != day_)
        return std::nullopt;
    AlertSlice slice;
    const auto total = lines_.size();
    slice.total = static_cast<int>(total);
    std::size_t first = 0;
    // With 3 lines held, oldCount 2 gives only the third line; oldCount 3 gives empty text;
    // oldCount 5 or -1 gives all three. Total is 3 in every case.
    if (oldCount >= 0 && static_cast<std::size_t>(oldCount) <= total)
        first = static_cast<std::size_t>(oldCount);
    for (std::size_t i = first; i < total; ++i) {
        if (i > first)
            slice.text += '\n';
        slice.text += lines_[i];
    }
    return slice;
}

QString AlertBoard::day() const
{
    const std::shared_lock lock(mutex_);
    return day_;
}

void AlertBoard::reset(const QString& day, const QStringList& lines)
{
    // The UTF-8 copies are made before the lock is taken, so readers wait only for the swap.
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        utf8.push_back(line.toStdString());
    const std::unique_lock lock(mutex_);
    day_ = day;
    lines_ = std::move(utf8);
}

int AlertBoard::size() const
{
    const std::shared_lock lock(mutex_);
    return static_cast<int>(lines_.size());
}

void AlertBoard::append(const QStringList& lines)
{
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        utf8.push_back(line.toStdString());
    const std::unique_lock lock(mutex_);
    for (std::string& line : utf8)
        lines_.push_back(std::move(line));
}

} // namespace site
