#pragma once

#include <QByteArray>

namespace notice {
struct FetchResult;
}

// One line of compact JSON (without line end) for the outcome of one fetch:
// {"ok":true,"text":...} or {"ok":false,"message":...} with "status":N when an HTTP status failed it.
QByteArray fetchResultJson(const notice::FetchResult& result);
