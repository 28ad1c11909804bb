// One whole service call (description GET and parse, request, POST, reply decode) against a
// loopback service host, beside a minimal libcurl + libxml2 program doing the same two exchanges
// and parses; and the decode of a 10,000-line getmsg reply beside a bare libxml2 parse of it.
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "soap/contract.h"
#include "soap/soap_envelope_reader.h"
#include "tests/support/scripted_server.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Shared by the canned replies and by the request the minimal program posts, so both sides parse
// the same envelope and namespace declarations.
const std::string kEnvelopeOpen =
    "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const std::string kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// A reply with two record lines and retcount 2; BM_ServiceCall checks for that 2 after its loop to
// confirm the reply was really decoded.
std::string getmsg2Reply()
{
    return kEnvelopeOpen +
           "<NS1:getmsg2Response xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"><return "
           "xsi:type=\"xsd:string\">"
           "2026-12-01 09:31:05|\xe4\xb9\xb0\xe5\x85\xa5 600519\n2026-12-01 "
           "10:02:44|\xe5\x8d\x96\xe5\x87\xba 000001"
           "</return><zrkey xsi:type=\"xsd:string\"></zrkey><retcount xsi:type=\"xsd:int\">2</retcount>"
           "</NS1:getmsg2Response>" +
           kEnvelopeClose;
}

// A getmsg reply of `lines` history record lines (about 120 bytes each).
std::string largeGetmsgReply(int lines)
{
    // Fields cycle through small ranges so the lines differ: i = 25 gives day 15 (10 + 25 % 20),
    // minute 35 (10 + 25 % 50) and code 600125. Each line's "&amp;" makes the parser resolve one
    // entity reference per line.
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "2026-11-" + std::to_string(10 + i % 20) + " 14:" + std::to_string(10 + i % 50) + ":00|600" +
                std::to_string(100 + i % 900) +
                "|\xe8\xb4\xb5\xe5\xb7\x9e\xe8\x8c\x85\xe5\x8f\xb0|\xe4\xb9\xb0\xe5\x85\xa5|100|" +
                std::to_string(1000 + i) +
                "|1800.50|180050.00|\xe6\xb2\xaa\xe5\xb8\x82"
                "A\xe8\x82\xa1 &amp; more|\n";
    return kEnvelopeOpen +
           "<NS1:getmsgResponse xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"><return "
           "xsi:type=\"xsd:string\">" +
           text + "</return><zrkey xsi:type=\"xsd:string\">k</zrkey></NS1:getmsgResponse>" + kEnvelopeClose;
}

// The loopback service host shared by the call benchmarks.
class Site final {
public:
    Site()
    {
        QFile file(QStringLiteral(KESTRAVA_BENCH_WSDL));
        file.open(QIODevice::ReadOnly);
        const auto endpoint = server.url("/soap");
        auto wsdl = file.readAll().toStdString();
        // 10 is the length of "@ENDPOINT@"; only its first occurrence is replaced, and this points
        // the description's endpoint back at the same loopback server.
        wsdl.replace(wsdl.find("@ENDPOINT@"), 10, endpoint);
        descriptionReply.bytes =
            testsupport::ScriptedServer::response(200, "OK", {"Content-Type: text/xml"}, wsdl);
        callReply.bytes = testsupport::ScriptedServer::response(
            200, "OK", {"Content-Type: text/xml; charset=utf-8"}, getmsg2Reply());
        // Dispatches on the method alone: every GET receives the description and every other
        // request, the POST included, receives the getmsg2 reply, whatever its path.
        server.setHandler([this](const testsupport::RecordedRequest& request) {
            return request.method == "GET" ? descriptionReply : callReply;
        });
        descriptionUrl = server.url("/zorovurIzuzavi.dll/wsdl/ZedovArodiva");
    }

    testsupport::ScriptedServer server;
    testsupport::ScriptedReply descriptionReply;
    testsupport::ScriptedReply callReply;
    std::string descriptionUrl;
};

// A function-local static, so the server starts when the first call benchmark asks for it and is
// then shared by both call benchmarks.
Site& site()
{
    static Site instance;
    return instance;
}

void BM_ServiceCall(benchmark::State& state)
{
    const auto url = QString::fromStdString(site().descriptionUrl);
    const auto serviceName = QStringLiteral("ZedovArodivaservice");
    const auto portName = QStringLiteral("ZedovArodivaPort");
    // Declared outside the loop so the check after the loop sees what the last call wrote.
    std::int32_t retcount = 0;
    for (auto _ : state) {
        // A new proxy on every iteration, so each timed iteration includes fetching and parsing
        // the description, not only the call.
        service::ServiceProxy proxy(url, serviceName, portName);
        QString zrkey;
        const QString text = proxy.getmsg2(0, zrkey, retcount);
        benchmark::DoNotOptimize(text.size());
    }
    // Marks the run as failed instead of reporting a time when the decoded count is not the 2 the
    // canned reply carries.
    if (retcount != 2)
        state.SkipWithError("unexpected reply");
}

// --- the minimal program

size_t collect(char* data, size_t size, size_t count, void* target)
{
    // libcurl write callback: returning the full chunk size tells libcurl every byte was taken;
    // any other value aborts the transfer.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Depth-first search in document order over `node`, its following siblings and their descendants.
// node->name holds the local name without prefix, so "address" also matches a prefixed element.
// Returns null when nothing matches.
xmlNode* findElement(xmlNode* node, const char* name)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0)
            return node;
        if (xmlNode* found = findElement(node->children, name))
            return found;
    }
    return nullptr;
}

void BM_MinimalCurlLibxml2Call(benchmark::State& state)
{
    const std::string url = site().descriptionUrl;
    const std::string request =
        kEnvelopeOpen +
        "<NS1:getmsg2 xmlns:NS1=\"urn:veskServiceIntf-ZedovArodiva\"><oldCount xsi:type=\"xsd:int\">0"
        "</oldCount></NS1:getmsg2>" +
        kEnvelopeClose;
    for (auto _ : state) {
        // A fresh easy handle on every iteration, just as the service benchmark builds a fresh
        // proxy.
        CURL* curl = curl_easy_init();
        std::string description;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &description);
        // The GET's connection is closed after the transfer, so the POST opens a new one; reuse is
        // allowed again before the POST.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_perform(curl);
        // XML_PARSE_NONET keeps the parser from fetching anything over the network.
        xmlDoc* wsdl = xmlReadMemory(description.data(), static_cast<int>(description.size()), nullptr,
                                     nullptr, XML_PARSE_NONET);
        // Takes the location attribute of the first element named address. xmlGetProp returns a
        // caller-owned copy, which is why it outlives xmlFreeDoc below and is released with
        // xmlFree.
        xmlChar* endpoint = xmlGetProp(findElement(xmlDocGetRootElement(wsdl), "address"),
                                       reinterpret_cast<const xmlChar*>("location"));
        xmlFreeDoc(wsdl);

        std::string reply;
        curl_slist* headers =
            curl_slist_append(nullptr, "SOAPAction: \"urn:veskServiceIntf-ZedovArodiva#getmsg2\"");
        headers = curl_slist_append(headers, "Content-Type: text/xml; charset=\"utf-8\"");
        curl_easy_setopt(curl, CURLOPT_URL, reinterpret_cast<const char*>(endpoint));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Setting POSTFIELDS turns the request into a POST. libcurl does not copy this data, and
        // `request` lives outside the loop, so it outlasts every perform.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());
        // The write callback set for the GET stays in place; only its target string changes.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
        curl_easy_perform(curl);
        xmlDoc* answer =
            xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, XML_PARSE_NONET);
        // The return element's text, with entities resolved, as one caller-owned string.
        xmlChar* text = xmlNodeGetContent(findElement(xmlDocGetRootElement(answer), "return"));
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        xmlFreeDoc(answer);
        xmlFree(endpoint);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
}

void BM_DecodeLargeGetmsgReply(benchmark::State& state)
{
    // Built once outside the loop, so only decoding is timed.
    const QByteArray reply = QByteArray::fromStdString(largeGetmsgReply(10000));
    for (auto _ : state) {
        // Fresh defaults on every iteration, so each decode starts from the same state.
        auto values = soap::CallValues::defaultsFor(wire::getmsgOperation());
        soap::readReply(reply, wire::getmsgOperation(), values);
        benchmark::DoNotOptimize(values.result.size());
    }
    // Lets the report show throughput in bytes of reply per second, comparable with the bare parse
    // below.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * reply.size());
}

void BM_MinimalLibxml2ParseLargeReply(benchmark::State& state)
{
    // The same 10,000-line input as the decode benchmark, so both throughputs describe the same
    // bytes.
    const std::string reply = largeGetmsgReply(10000);
    for (auto _ : state) {
        xmlDoc* document =
            xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, XML_PARSE_NONET);
        xmlChar* text = xmlNodeGetContent(findElement(xmlDocGetRootElement(document), "return"));
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(reply.size()));
}

} // namespace

BENCHMARK(BM_ServiceCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinimalCurlLibxml2Call)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLargeGetmsgReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinimalLibxml2ParseLargeReply)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Runs once, before any benchmark and before the shared Site is first created.
    service::initLibraries();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
