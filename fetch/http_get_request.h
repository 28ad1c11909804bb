#pragma once

#include "fetch/fetch_target.h"

#include <QByteArray>

namespace fetch {

// The bytes of a GET request for `url`: request line, Host, Accept, Accept-Encoding, User-Agent,
// and Cookie with Cookie2 when `cookies` is not empty, each line ended by CR LF, then an empty line.
QByteArray writeGetRequest(const FetchTarget& url, const QByteArray& cookies);

} // namespace fetch
