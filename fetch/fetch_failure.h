#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace fetch {

// What went wrong with one fetch. `status` is set only when the failure comes from the HTTP status
// of the reply; `statusLine` and `body` are then those of that reply.
struct FetchError {
    QString message; // for logs and tools, never for users
    std::optional<int> status;
    QByteArray statusLine;
    QByteArray body; // undecoded
};

// Thrown inside the download client; fetchText() turns it into its result.
class FetchFailure final : public std::exception {
public:
    explicit FetchFailure(QString message)
        : error_{std::move(message), {}, {}, {}}
    {}
    explicit FetchFailure(FetchError error)
        : error_(std::move(error))
    {}

    const FetchError& error() const { return error_; }
    const char* what() const noexcept override { return "fetch failed"; }

private:
    FetchError error_;
};

} // namespace fetch
