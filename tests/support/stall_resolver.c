// A name server that never answers for one name, preloaded (LD_PRELOAD) into the tests of what
// the client does while a host name is being resolved. getaddrinfo() for STALLED_HOST sleeps for
// a minute and then fails, unless it asks for numeric addresses only; every other name goes to
// the C library's getaddrinfo().
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdatomic.h>
#include <strings.h>
#include <time.h>

#define STALLED_HOST "stall.kestrava.test"

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// How many lookups of STALLED_HOST are asleep: the tests wait for it to rise before they act.
// A counter of the process is the only way a preloaded library can report to its host.
static atomic_int stalled_lookups;

__attribute__((visibility("default"))) int kestrava_stalled_lookups(void)
{
    return atomic_load(&stalled_lookups);
}

static void sleep_fully(time_t seconds)
{
    struct timespec left = {seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const struct addrinfo* hints, struct addrinfo** result)
{
    // A lookup of numeric addresses only never asks a name server, so it is not stalled.
    const int numericOnly = hints != NULL && (hints->ai_flags & AI_NUMERICHOST) != 0;
    if (node != NULL && !numericOnly && strcasecmp(node, STALLED_HOST) == 0) {
        atomic_fetch_add(&stalled_lookups, 1);
        sleep_fully(60);
        atomic_fetch_sub(&stalled_lookups, 1);
        return EAI_AGAIN;
    }
    getaddrinfo_fn next = (getaddrinfo_fn)dlsym(RTLD_NEXT, "getaddrinfo");
    if (next == NULL)
        return EAI_SYSTEM;
    return next(node, service, hints, result);
}
