#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace site {

// What a getmsg2 poll receives: the alert lines it has not seen, joined by LF, and the number of
// alerts published so far today.
struct AlertSlice {
    std::string text; // UTF-8
    int total = 0;
};

// The alerts of one day, in publishing order, held in memory for the polls. Many polls read it at
// once; publishing and the change of day write it.
class AlertBoard final {
public:
    AlertBoard() = default;
    Q_DISABLE_COPY_MOVE(AlertBoard)

    // The alerts after the first `oldCount` of `day`. A count below 0 or above the number published
    // (a client that counted on an earlier day) gets every alert of the day. Returns nothing when
    // the board does not hold `day`.
    std::optional<AlertSlice> after(const QString& day, int oldCount) const;

    // The day the board holds.
    QString day() const;
    // The number of alerts it holds.
    int size() const;
    // Replaces the board's content by the alerts of `day`.
    void reset(const QString& day, const QStringList& lines);
    // Appends alert lines to the day the board holds.
    void append(const QStringList& lines);

private:
    mutable std::shared_mutex mutex_;
    QString day_;
    std::vector<std::string> lines_;
};

} // namespace site
