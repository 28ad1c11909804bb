#include "site/http/request_reader.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace site::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::beast::error_code;

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isTarget(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
}

// A field value: visible characters, blanks and bytes past ASCII; no controls.
bool isFieldValue(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// The end of the line that starts at `from` (the LF), or npos.
std::size_t lineEnd(std::string_view text, std::size_t from) { return text.find('\n', from); }

} // namespace

// Beast's parser, told of each part of the message as it reads it. It builds the request and
// sets the status of what this layer refuses.
class RequestReader::Parser final : public bhttp::basic_parser<true> {
public:
    explicit Parser(RequestReader& reader)
        : reader_(reader)
    {
        eager(false); // one part at a time, so that each part is checked before Beast reads it
        header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(reader.limits_.head, UINT32_MAX)));
        body_limit(reader.limits_.body);
    }

    int refusedWith = 0; // the status this layer chose; Beast's own errors are mapped by the reader

private:
    Request& request() { return reader_.request_; }
    const Limits& limits() const { return reader_.limits_; }
    void refuse(int status, error_code& ec)
    {
        refusedWith = status;
        ec = bhttp::error::bad_value;
    }

    void on_request_impl(bhttp::verb, boost::beast::string_view method, boost::beast::string_view target,
                         int version, error_code& ec) override
    {
        request().method = view(method);
        request().target = view(target);
        request().version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
        request().minorVersion = version % 10;
        if (target.size() > limits().requestLine)
            return refuse(414, ec);
        auto path = targetPath(view(target), view(method));
        if (!isTarget(view(target)) || !path)
            return refuse(400, ec);
        request().path = std::move(*path);
    }

    void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

    void on_field_impl(bhttp::field, boost::beast::string_view name, boost::beast::string_view value,
                       error_code& ec) override
    {
        if (!isFieldValue(view(value)))
            return refuse(400, ec);
        // Trailer fields are read and dropped: nothing may change the head once it was checked.
        if (!inTrailers_)
            request().headers.emplace_back(view(name), view(value));
    }

    void on_header_impl(error_code& ec) override
    {
        const Request& head = request();
        const auto hosts = std::count_if(head.headers.begin(), head.headers.end(), [](const auto& field) {
            return equalsIgnoringCase(field.first, "Host");
        });
        if (hosts > 1 || (hosts == 0 && head.minorVersion >= 1))
            return refuse(400, ec);
        const bool lengthGiven = head.header("Content-Length").has_value();
        const bool codingGiven = head.header("Transfer-Encoding").has_value();
        if (lengthGiven && codingGiven)
            return refuse(400, ec);
        if (codingGiven) {
            const auto codings = head.listElements("Transfer-Encoding");
            if (codings.size() != 1 || !equalsIgnoringCase(codings.front(), "chunked"))
                return refuse(501, ec);
        }
        request().chunked = codingGiven;
        const auto expect = head.header("Expect");
        reader_.continueWanted_ =
            head.minorVersion >= 1 && expect && equalsIgnoringCase(*expect, "100-continue");
        reader_.phase_ = codingGiven ? Phase::ChunkLine : Phase::Body;
        reader_.lines_ = {};
    }

    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}

    std::size_t on_body_impl(boost::beast::string_view body, error_code&) override
    {
        request().body.append(body.data(), body.size());
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, error_code&) override
    {
        reader_.firstChunk_ = false;
        reader_.lines_ = {};
        if (size == 0)
            inTrailers_ = true;
        else
            reader_.phase_ = Phase::Body;
    }

    std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body, error_code&) override
    {
        request().body.append(body.data(), body.size());
        if (remain == body.size()) {
            reader_.phase_ = Phase::ChunkLine;
            reader_.lines_ = {};
        }
        return body.size();
    }

    void on_finish_impl(error_code&) override { reader_.phase_ = Phase::Done; }

    RequestReader& reader_;
    bool inTrailers_ = false;
};

RequestReader::RequestReader(Limits limits)
    : limits_(limits)
    , parser_(std::make_unique<Parser>(*this))
{}

RequestReader::~RequestReader() = default;

void RequestReader::reset()
{
    state_ = State::Incomplete;
    phase_ = Phase::Head;
    errorStatus_ = 0;
    started_ = false;
    continueWanted_ = false;
    continueSent_ = false;
    firstChunk_ = true;
    blankBytes_ = 0;
    lines_ = {};
    pending_.clear();
    request_ = {};
    parser_ = std::make_unique<Parser>(*this);
}

void RequestReader::fail(int status)
{
    state_ = State::Failed;
    errorStatus_ = status;
    phase_ = Phase::Done;
}

std::size_t RequestReader::feed(std::string_view input)
{
    if (state_ != State::Incomplete || input.empty())
        return 0;
    started_ = true;
    pending_.append(input);
    step();
    // What the parser left of a complete request is the start of the next one, all of it from
    // `input`: the bytes kept from before belonged to this request.
    if (state_ == State::Complete) {
        const std::size_t leftOver = pending_.size();
        pending_.clear();
        return input.size() - std::min(leftOver, input.size());
    }
    return input.size();
}

void RequestReader::finish()
{
    if (state_ != State::Incomplete || !started_)
        return;
    if (phase_ == Phase::Head)
        failInHead(400);
    else
        fail(400);
}

// Gives the parser what it may read, one part at a time, each part checked first. The parser gets
// a head only once the whole of it came and passed the checks of this layer: given a part of one,
// Beast reads its fields at once or waits for the rest depending on how the bytes were split, and
// the outcome must not.
void RequestReader::step()
{
    std::size_t read = 0;
    while (state_ == State::Incomplete && read < pending_.size()) {
        std::size_t giving = pending_.size() - read;
        int fault = 0;
        const bool inHead = phase_ == Phase::Head;
        if (inHead) {
            fault = checkHead();
            giving = fault == 0 && lines_.ended ? std::min(giving, lines_.at) : 0;
        } else if (phase_ == Phase::ChunkLine) {
            fault = checkChunkLine(std::string_view(pending_).substr(read), giving);
        }
        std::size_t taken = 0;
        error_code ec = bhttp::error::need_more;
        if (giving > 0)
            taken = parser_->put(boost::asio::const_buffer(pending_.data() + read, giving), ec);
        read += taken;
        if (ec && ec != bhttp::error::need_more) {
            fail(parser_->refusedWith != 0 ? parser_->refusedWith : statusFor(ec));
            break;
        }
        if (fault != 0) {
            if (inHead)
                failInHead(fault);
            else
                fail(fault);
            break;
        }
        if (ec == bhttp::error::need_more)
            break;
        if (parser_->is_done()) {
            state_ = State::Complete;
            phase_ = Phase::Done;
        } else if (taken == 0) {
            break;
        }
    }
    pending_.erase(0, read);
}

// The status of a request Beast refused.
int RequestReader::statusFor(const boost::system::error_code& error) const
{
    if (error == bhttp::error::header_limit)
        return 431;
    if (error == bhttp::error::body_limit)
        return 413;
    if (error == bhttp::error::bad_version) {
        // "HTTP/" DIGIT "." DIGIT with another major version is one we do not speak.
        const std::string_view line = std::string_view(pending_).substr(0, pending_.find('\r'));
        const auto at = line.rfind(" HTTP/");
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        const bool otherMajor = at != std::string_view::npos && line.size() == at + 9 &&
                                digit(line[at + 6]) && line[at + 6] != '1' && line[at + 7] == '.' &&
                                digit(line[at + 8]);
        return otherMajor ? 505 : 400;
    }
    return 400;
}

// Before the head is read: blank lines before the request line are skipped, within the head's
// bound, and the head's lines keep to their bounds. Gives the status of a fault, or 0.
int RequestReader::checkHead()
{
    if (lines_.at == 0) {
        std::size_t blank = 0;
        while (blank < pending_.size()) {
            if (pending_[blank] == '\n')
                ++blank;
            else if (pending_.compare(blank, 2, "\r\n") == 0)
                blank += 2;
            else
                break;
        }
        blankBytes_ += blank;
        pending_.erase(0, blank);
        if (blankBytes_ > limits_.head)
            return 431;
    }
    return checkLines(pending_, true);
}

// Checks the lines of a head (the request line first) or of trailers as far as they came, from
// where the last look ended: each line ends with CRLF, keeps to its bound and does not start with
// a blank (a line folded onto the one before), there are no more of them than the bound, and
// together with the empty line that ends them they keep to the head's bound. Gives the status of
// the first fault, or 0.
int RequestReader::checkLines(std::string_view block, bool head)
{
    while (!lines_.ended) {
        const bool requestLine = head && lines_.at == 0;
        const std::size_t limit = requestLine ? limits_.requestLine : limits_.headerLine;
        const int tooLong = requestLine ? 414 : 431;
        // What is checked of a line before its line end comes is checked first when it came
        // whole too, so that the outcome does not depend on where the bytes were split.
        const std::size_t end = block.find('\n', lines_.at);
        const std::size_t before = end == std::string_view::npos ? block.size() : end;
        if (before - lines_.at > limit + 1) // a CR may end the line yet
            return tooLong;
        if (before > limits_.head)
            return 431;
        if (end == std::string_view::npos)
            return 0;
        if (end == lines_.at || block[end - 1] != '\r')
            return 400;
        const std::size_t length = end - 1 - lines_.at;
        if (length > limit)
            return tooLong;
        if (length > 0 && !requestLine) {
            if (block[lines_.at] == ' ' || block[lines_.at] == '\t')
                return 400;
            if (++lines_.count > limits_.headerLines)
                return 431;
        }
        lines_.at = end + 1;
        lines_.ended = length == 0 && !requestLine;
        if (lines_.at > limits_.head)
            return 431;
    }
    return 0;
}

// A head this layer refused was never read by the parser: the request line, when it came whole
// and within its bound, still names the request in the log.
void RequestReader::failInHead(int status)
{
    if (lines_.at > 0 && request_.method.empty()) {
        const std::string_view line = std::string_view(pending_).substr(0, lines_.at - 2); // less its CRLF
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos) {
            request_.method = line.substr(0, first);
            request_.target = line.substr(first + 1, second - first - 1);
            request_.version = line.substr(second + 1);
        }
    }
    fail(status);
}

// Before a chunk-size line is read (after the line end of the chunk before it, in `rest`): the
// line keeps to its bound, a size past every body is refused as too large, and the trailers
// after the last chunk keep to the bounds of a head, counted from their own first byte. Sets how
// much of `rest` the parser may read and gives the status of a fault, or 0. A fault in the
// trailers comes after what the parser finds in the last chunk's line, which it reads first.
int RequestReader::checkChunkLine(std::string_view rest, std::size_t& giving)
{
    giving = 0;
    const std::size_t start = firstChunk_ ? 0 : 2;
    if (start == 2 && !rest.starts_with("\r\n")) {
        if (rest.size() < 2 && (rest.empty() || rest[0] == '\r'))
            return 0; // the line end may come yet
        return 400;   // the chunk was longer than its size said
    }
    const std::size_t end = lineEnd(rest, start);
    const std::size_t before = (end == std::string_view::npos ? rest.size() : end) - start;
    // Sixteen hex digits are past any body bound (Beast's own check would stop at 64 bits), when
    // they come before the line is past its own bound.
    const std::size_t seen = start + std::min(before, limits_.chunkLine + 1);
    std::size_t digits = start;
    while (digits < seen && rest[digits] == '0')
        ++digits;
    const std::size_t significantFrom = digits;
    while (digits < seen && isHex(rest[digits]))
        ++digits;
    if (digits - significantFrom > 15)
        return 413;
    if (before > limits_.chunkLine + 1)
        return 400;
    // A chunk-size line, like a head's lines, ends with CRLF.
    if (end != std::string_view::npos &&
        (end == start || rest[end - 1] != '\r' || end - 1 - start > limits_.chunkLine))
        return 400;
    giving = rest.size();
    if (end == std::string_view::npos || digits == start || significantFrom != digits)
        return 0; // the line is not complete yet, or the chunk is not the last one
    if (const int status = checkLines(rest.substr(end + 1), false)) {
        giving = end + 1;
        return status;
    }
    return 0;
}

} // namespace site::http
