#include "service/curl_session.h"

namespace service {

bool CurlSession::open()
{
    if (!multi_)
        multi_.reset(curl_multi_init());
    if (!easy_)
        easy_.reset(curl_easy_init());
    return multi_ && easy_;
}

void CurlSession::close()
{
    // The easy handle goes first: it must not outlive the multi handle it was last added to.
    easy_.reset();
    multi_.reset();
}

} // namespace service
