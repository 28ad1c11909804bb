/*
 * Formats a fetch outcome as one compact JSON line without printing it, adding "status" only when
 * the failure carries an HTTP status.
 */
#include "tools/fetch_output.h"

#include "notice/download_client.h"
#include "tools/json_line.h"

QByteArray fetchResultJson(const notice::FetchResult& result)
{
    JsonLine line;
    if (result.ok)
        return line.add("ok", true).add("text", result.text).toUtf8();
    line.add("ok", false).add("message", result.error.message);
    if (result.error.status)
        line.add("status", std::int64_t{*result.error.status});
    return line.toUtf8();
}
