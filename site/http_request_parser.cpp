/*
 * Parses HTTP/1.x requests from bytes that arrive in pieces of any size. HttpRequestParser::feed
 * routes each piece by phase: head and chunk-framing lines collect in line_ through feedLine and
 * are judged by lineDone, while body bytes are appended directly. The request line leads to header
 * lines, then headDone picks the framing (fixed length, chunked, to the end of input, or none),
 * and chunk-size, data and data-end lines repeat until trailers. Every refusal goes through fail,
 * which records a status and stops all further reading until reset.
 */
#include "site/http_request_parser.h"

#include <algorithm>
#include <limits>

namespace site {
namespace {

constexpr auto kNone = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The non-alphanumeric characters a method or header name may hold; any other byte makes the
    // name invalid and the request a 400.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != kNone;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs, never CR or LF, so a stray CR left in a value is still caught by
// isFieldValue.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A field value: visible characters, blanks and bytes past ASCII; no controls.
bool isFieldValue(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// A request target: no blanks or controls.
bool isTarget(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of a target in origin form ("/p?q") or absolute form ("http://host/p?q") with its
// %-escapes decoded; an escape that is not two hex digits stays as it is. Nothing for another form
// or a path that decodes to a NUL.
std::optional<std::string> pathOf(std::string_view target, std::string_view method)
{
    // Only OPTIONS may use the asterisk form; any other method with "*" falls through and fails
    // because "*" does not begin with '/'.
    if (target == "*" && method == "OPTIONS")
        return std::string(target);
    // isTarget has already ruled out an empty target, so front() always has a byte to read.
    if (target.front() != '/') {
        std::string_view rest;
        for (const std::string_view scheme : {"http://", "https://"}) {
            if (target.size() >= scheme.size() && equalsIgnoringCase(target.substr(0, scheme.size()), scheme))
                rest = target.substr(scheme.size());
        }
        if (rest.empty())
            return std::nullopt;
        const auto slash = rest.find_first_of("/?");
        target = slash == kNone || rest[slash] == '?' ? std::string_view("/") : rest.substr(slash);
    }
    // The query is cut before decoding, so an encoded "%3F" stays part of the path, e.g.
    // "/a%3Fb?c" gives "/a?b".
    target = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t at = 0; at < target.size(); ++at) {
        // Example: "/a%2Fb" gives "/a/b"; "/100%" and "/%zz" keep their '%' as it is, because the
        // two bytes after it are missing or not hex.
        if (target[at] == '%' && at + 2 < target.size() && hexValue(target[at + 1]) >= 0 &&
            hexValue(target[at + 2]) >= 0) {
            path += static_cast<char>(hexValue(target[at + 1]) * 16 + hexValue(target[at + 2]));
            at += 2;
        } else {
            path += target[at];
        }
    }
    // A "%00" escape would put a NUL into the decoded path, so the target is refused.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// The comma-separated elements of every header named `name`, trimmed; empty elements skipped.
std::vector<std::string_view> listElements(const HttpRequest& request, std::string_view name)
{
    std::vector<std::string_view> elements;
    for (const auto& [field, value] : request.headers) {
        if (!equalsIgnoringCase(field, name))
            continue;
        std::string_view rest = value;
        while (true) {
            // Example: "keep-alive, , Upgrade" gives "keep-alive" and "Upgrade". The views point
            // into the request's own header strings and live only as long as they do.
            const auto comma = rest.find(',');
            const auto element = trimmed(rest.substr(0, comma));
            if (!element.empty())
                elements.push_back(element);
            if (comma == kNone)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return elements;
}

bool hasHeader(const HttpRequest& request, std::string_view name)
{
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [name](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

std::optional<std::uint64_t> decimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying: value*10+digit fits exactly when value <= (max-digit)/10.
        // Anything longer than 20 digits, or above the 64-bit range, returns nothing instead of
        // wrapping around.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const
{
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

bool HttpRequest::keepAlive() const
{
    // Keep-alive is the default from HTTP/1.1 on. A "close" element wins wherever it stands, even
    // after "keep-alive", because the loop returns as soon as it meets one.
    bool keep = minorVersion >= 1;
    for (const auto option : listElements(*this, "Connection")) {
        if (equalsIgnoringCase(option, "close"))
            return false;
        if (equalsIgnoringCase(option, "keep-alive"))
            keep = true;
    }
    return keep;
}

HttpRequestParser::HttpRequestParser(HttpLimits limits)
    : limits_(limits)
{}

void HttpRequestParser::reset()
{
    // Assigning a freshly built parser clears every field, including the request and any half-read
    // line, and keeps only the limits.
    const HttpLimits limits = limits_;
    *this = HttpRequestParser(limits);
}

std::size_t HttpRequestParser::feed(std::string_view input)
{
    std::size_t taken = 0;
    while (taken < input.size() && state_ == State::Incomplete) {
        // Any byte marks the request as begun, even a blank line before it, so finish() then fails
        // it with 400.
        started_ = true;
        const std::string_view rest = input.substr(taken);
        switch (phase_) {
        case Phase::RequestLine:
            taken += feedLine(rest, limits_.requestLine, 414);
            break;
        case Phase::Headers:
            taken += feedLine(rest, limits_.headerLine, 431);
            break;
        case Phase::ChunkSize:
            taken += feedLine(rest, limits_.chunkLine, 400);
            break;
        case Phase::ChunkDataEnd:
            taken += feedLine(rest, 0, 400);
            break;
        case Phase::Trailers:
            taken += feedLine(rest, limits_.headerLine, 431);
            break;
        case Phase::Body:
            if (bodyToEnd_) {
                // Room is never negative: the body cannot grow past limits_.body, because the
                // branch below fails when it would.
                const std::size_t room = limits_.body - request_.body.size();
                if (rest.size() > room) {
                    request_.body.append(rest.substr(0, room));
                    // The first byte past the bound counts as taken, matching feed's promise to
                    // take up to and including the byte that made the request fail.
                    taken += room + 1;
                    fail(413);
                } else {
                    request_.body.append(rest);
                    taken += rest.size();
                }
                break;
            }
            // A body with a declared length is read like the data of one chunk, counted down in
            // remaining_.
            [[fallthrough]];
        case Phase::ChunkData: {
            // The min keeps the count within size_t, since remaining_ is 64-bit and may exceed
            // what one piece holds.
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
            request_.body.append(rest.substr(0, piece));
            remaining_ -= piece;
            taken += piece;
            if (remaining_ == 0) {
                if (phase_ == Phase::Body)
                    complete();
                else
                    phase_ = Phase::ChunkDataEnd;
            }
            break;
        }
        case Phase::Done:
            return taken;
        }
    }
    return taken;
}

// Takes bytes of the current line from `input`. A line holds at most `limit` bytes and a CR
// before its LF; the head (or the trailers) at most their bound with the line ends. The first byte
// past either bound fails the request: with `tooLong` past the line's, 431 past the head's.
std::size_t HttpRequestParser::feedLine(std::string_view input, std::size_t limit, int tooLong)
{
    const bool inHead = phase_ == Phase::RequestLine || phase_ == Phase::Headers || phase_ == Phase::Trailers;
    const auto lf = input.find('\n');
    const std::string_view piece = input.substr(0, lf);
    const std::size_t taking = piece.size() + (lf == kNone ? 0 : 1);

    // Line_ holds at most limit+1 bytes, the extra one for a CR. Example: with a limit of 8192,
    // 8193 bytes ending in CR fit, and byte 8194 fails.
    const std::size_t lineRoom = limit + 1 - line_.size();
    // The head bound applies only to head and trailer lines; for chunk lines kNone leaves it
    // unbounded here, and taking can never exceed it.
    const std::size_t headRoom = inHead ? limits_.head - headBytes_ : kNone;
    const std::size_t lineEnd = piece.size() > lineRoom ? lineRoom : kNone;
    const std::size_t headEnd = taking > headRoom ? headRoom : kNone;
    if (lineEnd != kNone || headEnd != kNone) {
        const std::size_t at = std::min(lineEnd, headEnd);
        // When both bounds are passed at the same byte, the line's status wins; the return counts
        // the failing byte as taken.
        fail(lineEnd <= headEnd ? tooLong : 431);
        return at + 1;
    }
    line_.append(piece);
    // The LF counts toward the head bound as well, so line ends use up head room.
    headBytes_ += taking;
    if (lf != kNone)
        lineDone(limit, tooLong);
    return taking;
}

void HttpRequestParser::lineDone(std::size_t limit, int tooLong)
{
    std::string line = std::move(line_);
    // A moved-from string is left in an unspecified state, so it is cleared before the next line
    // appends to it.
    line_.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > limit) // the byte kept for a CR was not one
        return fail(tooLong);
    // Only a CR directly before the LF ends a line; a CR anywhere else makes the request a 400.
    if (line.find('\r') != std::string::npos)
        return fail(400);
    switch (phase_) {
    case Phase::RequestLine:
        return requestLine(line);
    case Phase::Headers:
        return headerLine(line);
    case Phase::ChunkSize:
        return chunkSizeLine(line);
    case Phase::ChunkDataEnd:
        return chunkDataEnd(line);
    case Phase::Trailers:
        return trailerLine(line);
    case Phase::Body:
    case Phase::ChunkData:
    case Phase::Done:
        break;
    }
}

void HttpRequestParser::requestLine(std::string_view line)
{
    if (line.empty())
        return; // blank lines before a request are skipped; the head bound limits them
    const auto firstSpace = line.find(' ');
    const auto secondSpace = firstSpace == kNone ? kNone : line.find(' ', firstSpace + 1);
    // The line needs exactly two single spaces between method, target and version; a third space
    // lands in the version and fails the format check below.
    if (secondSpace == kNone)
        return fail(400);
    const auto method = line.substr(0, firstSpace);
    const auto target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto version = line.substr(secondSpace + 1);
    // Stored before checking so that the refusal answer and the log see what the client sent.
    request_.method = method;
    request_.target = target;
    request_.version = version;
    if (!isToken(method) || !isTarget(target))
        return fail(400);
    const bool versionForm = version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
                             version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    if (!versionForm)
        return fail(400);
    // Only a well-formed version with major 1 is read; "HTTP/2.0" gets 505, while "HTTP/1.5" is
    // taken with minor version 5.
    if (version[5] != '1')
        return fail(505);
    request_.minorVersion = version[7] - '0';
    auto path = pathOf(target, method);
    if (!path)
        return fail(400);
    request_.path = std::move(*path);
    phase_ = Phase::Headers;
}

void HttpRequestParser::headerLine(std::string_view line)
{
    if (line.empty())
        return headDone();
    // Counted only after the empty line is ruled out, so the blank line that ends the head never
    // counts toward headerLines.
    if (++lineCount_ > limits_.headerLines)
        return fail(431);
    const auto colon = line.find(':');
    if (colon == kNone || !isToken(line.substr(0, colon)))
        return fail(400); // a line folded onto the one before starts with a blank, which no name holds
    const auto value = trimmed(line.substr(colon + 1));
    if (!isFieldValue(value))
        return fail(400);
    request_.headers.emplace_back(line.substr(0, colon), value);
}

void HttpRequestParser::headDone()
{
    const auto lengths = listElements(request_, "Content-Length");
    const bool lengthGiven = hasHeader(request_, "Content-Length");
    const bool encodingGiven = hasHeader(request_, "Transfer-Encoding");
    if (lengthGiven && encodingGiven)
        return fail(400);

    std::optional<std::uint64_t> length;
    if (lengthGiven) {
        // Content-Length present but with only empty elements, e.g. "Content-Length: ," or an
        // empty value, is refused.
        if (lengths.empty())
            return fail(400);
        for (const auto text : lengths) {
            const auto value = decimal(text);
            // Repeated lengths are accepted only when all are equal: "5, 5" gives 5, "5, 6" gives
            // 400.
            if (!value || (length && *length != *value))
                return fail(400);
            length = value;
        }
    }
    const auto codings = listElements(request_, "Transfer-Encoding");
    const bool chunked = encodingGiven;
    // Chunked must be the one and only coding: "gzip, chunked" or "chunked, chunked" gets 501.
    if (encodingGiven && (codings.size() != 1 || !equalsIgnoringCase(codings.front(), "chunked")))
        return fail(501);

    // The counters start again from zero, so trailers are bounded apart from the head; chunk-size
    // and data-end lines add to headBytes_ too.
    headBytes_ = 0;
    lineCount_ = 0;
    const auto expect = request_.header("Expect");
    // HTTP/1.0 clients cannot take a 100 response, so Expect is honoured only from 1.1 on.
    const bool continueAsked =
        request_.minorVersion >= 1 && expect && equalsIgnoringCase(trimmed(*expect), "100-continue");
    if (chunked) {
        phase_ = Phase::ChunkSize;
    } else if (length) {
        // A declared length past the bound fails at once, before any body byte is read.
        if (*length > limits_.body)
            return fail(413);
        if (*length == 0)
            return complete();
        remaining_ = *length;
        phase_ = Phase::Body;
    } else if (request_.method == "POST" || request_.method == "PUT") {
        bodyToEnd_ = true;
        phase_ = Phase::Body;
    } else {
        return complete();
    }
    // Reached only when a body phase has begun: the complete and fail paths return first, so
    // nothing is awaited for a body that was refused or absent.
    expectsContinue_ = continueAsked;
}

void HttpRequestParser::chunkSizeLine(std::string_view line)
{
    std::size_t at = 0;
    std::uint64_t size = 0;
    bool tooLarge = false;
    for (; at < line.size() && hexValue(line[at]) >= 0; ++at) {
        size = size * 16 + static_cast<std::uint64_t>(hexValue(line[at]));
        if (size > limits_.body) {
            tooLarge = true;
            // With a bound of 65536, "10000" is exactly 65536 and passes, while "10001" or any
            // longer hex string saturates here and is refused.
            size = limits_.body + 1; // stays past the bound without overflowing
        }
    }
    if (at == 0)
        return fail(400);
    while (at < line.size() && isBlank(line[at]))
        ++at;
    // After the size and any blanks only the end of the line or a ';' starting extensions may
    // follow.
    if (at < line.size() && line[at] != ';')
        return fail(400);
    if (!isFieldValue(line.substr(at))) // extensions are skipped, but hold no controls
        return fail(400);
    // Tests the running total: with 60000 bytes already read and a 64 KiB bound, a chunk of 8000
    // gets 413.
    if (tooLarge || size > limits_.body - request_.body.size())
        return fail(413);
    // The zero-size chunk ends the data; trailer lines, then an empty line, follow it.
    if (size == 0) {
        phase_ = Phase::Trailers;
        return;
    }
    remaining_ = size;
    phase_ = Phase::ChunkData;
}

void HttpRequestParser::chunkDataEnd(std::string_view line)
{
    // The data-end line was read with a limit of 0, so only an optional CR before its LF is
    // allowed.
    if (!line.empty())
        return fail(400);
    phase_ = Phase::ChunkSize;
}

void HttpRequestParser::trailerLine(std::string_view line)
{
    if (line.empty())
        return complete();
    if (++lineCount_ > limits_.headerLines)
        return fail(431);
    const auto colon = line.find(':');
    if (colon == kNone || !isToken(line.substr(0, colon)) || !isFieldValue(trimmed(line.substr(colon + 1))))
        return fail(400);
    // Trailer fields are read and dropped: no route uses them.
}

void HttpRequestParser::finish()
{
    if (state_ != State::Incomplete)
        return;
    // A body that runs to the end of the input is complete once the client half-closes.
    if (phase_ == Phase::Body && bodyToEnd_)
        return complete();
    // A request with no bytes at all stays Incomplete, so a connection closed between requests is
    // never refused.
    if (started_)
        fail(400);
}

void HttpRequestParser::fail(int status)
{
    state_ = State::Failed;
    errorStatus_ = status;
    // Setting Done makes feed take no more bytes and hides continueWanted from callers, until
    // reset.
    phase_ = Phase::Done;
}

void HttpRequestParser::complete()
{
    state_ = State::Complete;
    phase_ = Phase::Done;
}

} // namespace site
