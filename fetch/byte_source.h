#pragma once

#include <cstddef>

namespace fetch {

// Where the bytes of a reply come from: a connection, or memory in tests and fuzzers.
class ByteSource {
public:
    ByteSource() = default;
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Reads up to `capacity` bytes into `buffer`. Returns 0 once the peer has closed; throws
    // FetchFailure when no byte comes in time or the connection fails.
    virtual std::size_t receive(char* buffer, std::size_t capacity) = 0;
};

} // namespace fetch
