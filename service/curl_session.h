#pragma once

#include <QtGlobal>

#include <curl/curl.h>

#include <memory>

// Included by service/'s own sources only: its public headers declare CurlSession without libcurl.
namespace service {

struct CurlEasyDeleter final {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter final {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct CurlListDeleter final {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The libcurl handles one transport, or the two transports of one proxy, work with: a multi handle
// (which holds the open connection) and an easy handle, created when first needed.
class CurlSession final {
public:
    CurlSession() = default;
    Q_DISABLE_COPY_MOVE(CurlSession)

    // Creates the handles if needed; false when libcurl cannot.
    bool open();
    // Frees both handles, and with them any open connection.
    void close();
    CURLM* multi() const { return multi_.get(); }
    CURL* easy() const { return easy_.get(); }

private:
    std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
    std::unique_ptr<CURL, CurlEasyDeleter> easy_;
};

} // namespace service
