/*
 * Extracts the first part of a multipart body. Starting at the first "--" plus boundary, it skips
 * that line and the part's header block, then stops at the next newline followed by the delimiter.
 * Any step that finds nothing returns the whole body.
 */
#include "soap/multipart_reply.h"

namespace soap {

QByteArray soapPartOf(const QByteArray& body, const QByteArray& boundary)
{
    if (boundary.isEmpty())
        return body;
    const QByteArray delimiter = "--" + boundary;
    const auto first = body.indexOf(delimiter);
    if (first < 0)
        return body;
    const auto lineEnd = body.indexOf('\n', first + delimiter.size());
    if (lineEnd < 0)
        return body;
    // The part's header block ends with an empty line.
    qsizetype contentStart = -1;
    if (body.mid(lineEnd + 1, 2) == "\r\n")
        contentStart = lineEnd + 3;
    else if (body.mid(lineEnd + 1, 1) == "\n")
        contentStart = lineEnd + 2;
    else if (const auto crlf = body.indexOf("\r\n\r\n", lineEnd); crlf >= 0)
        contentStart = crlf + 4;
    else if (const auto lf = body.indexOf("\n\n", lineEnd); lf >= 0)
        contentStart = lf + 2;
    if (contentStart < 0)
        return body;
    auto contentEnd = body.indexOf("\n" + delimiter, contentStart);
    if (contentEnd < 0)
        return body;
    // Dropping a CR before that newline keeps a CRLF line ending out of the content.
    if (contentEnd > contentStart && body.at(contentEnd - 1) == '\r')
        --contentEnd;
    return body.mid(contentStart, contentEnd - contentStart);
}

} // namespace soap
