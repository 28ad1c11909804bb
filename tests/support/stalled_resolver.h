#pragma once

#include <dlfcn.h>

namespace testsupport {

// The host name that the preloaded stall_resolver library never resolves (see stall_resolver.c).
inline constexpr const char* kStalledHost = "stall.kestrava.test";

// How many lookups of kStalledHost are asleep right now; -1 when the library is not preloaded.
inline int stalledLookups()
{
    using Counter = int (*)();
    // dlsym hands back a data pointer; converting it to a function pointer is what POSIX requires.
    const auto counter = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "kestrava_stalled_lookups"));
    return counter != nullptr ? counter() : -1;
}

} // namespace testsupport
