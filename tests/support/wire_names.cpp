// Writes the names on the wire, as wire/ defines them, to the JSON file named on the command line,
// for the Python scripts that play a peer of the client (tests/e2e/loopback_site.py, the end-to-end
// runs, bench/measure_polling.py; they read it with tests/e2e/wire_names.py). Each group is a
// namespace of wire/ and each key the constant's own name: wire::op::kGetmsg2 is
// {"op": {"kGetmsg2": ...}}. The build runs it; see tests/CMakeLists.txt.
#include "wire/client_version.h"
#include "wire/service_contract.h"
#include "wire/site_paths.h"
#include "wire/soap_namespaces.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <initializer_list>

namespace {

// Pairs a constant's spelled-out name with its value. The name is a hand-written string beside
// each constant, so renaming a constant means editing its string as well.
struct Name {
    const char* constant;
    const char* value;
};

// Values are read as Latin-1, one character per byte. A repeated constant name keeps only its last
// value, since insert replaces.
QJsonObject group(std::initializer_list<Name> names)
{
    QJsonObject object;
    for (const Name& name : names)
        object.insert(QLatin1String(name.constant), QLatin1String(name.value));
    return object;
}

QJsonObject wireNames()
{
    using namespace wire;
    // Constants declared directly in wire go at the top level, not into a group.
    QJsonObject names = group({
        {"kServiceName", kServiceName},
        {"kPortName", kPortName},
        {"kPortTypeName", kPortTypeName},
        {"kBindingName", kBindingName},
        {"kTargetNamespace", kTargetNamespace},
        {"kNamespace", kNamespace},
        {"kClientVersion", kClientVersion},
    });
    // This is the only entry that is a JSON array; the others are strings or groups.
    names.insert(QLatin1String("returnElementNames"), QJsonArray::fromStringList(returnElementNames()));
    // Each group's key is the namespace's name under wire, matching the prefix its entries use.
    names.insert(QLatin1String("path"), group({
                                            {"kDescription", path::kDescription},
                                            {"kEndpoint", path::kEndpoint},
                                            {"kNotice", path::kNotice},
                                            {"kVersion", path::kVersion},
                                            {"kClientArchivePrefix", path::kClientArchivePrefix},
                                            {"kClientArchiveSuffix", path::kClientArchiveSuffix},
                                        }));
    names.insert(QLatin1String("ns"), group({
                                          {"kSoapEnvelope", ns::kSoapEnvelope},
                                          {"kSoap12Envelope", ns::kSoap12Envelope},
                                          {"kXsd", ns::kXsd},
                                          {"kXsi", ns::kXsi},
                                          {"kSoapEncoding", ns::kSoapEncoding},
                                          {"kSoapHttpTransport", ns::kSoapHttpTransport},
                                          {"kWsdl", ns::kWsdl},
                                          {"kWsdlSoap", ns::kWsdlSoap},
                                      }));
    names.insert(QLatin1String("op"), group({
                                          {"kTestLink", op::kTestLink},
                                          {"kGetmsg", op::kGetmsg},
                                          {"kGetmsg2", op::kGetmsg2},
                                          {"kConsolemsg", op::kConsolemsg},
                                      }));
    names.insert(QLatin1String("part"), group({
                                            {"kOldCount", part::kOldCount},
                                            {"kZrkey", part::kZrkey},
                                            {"kRetcount", part::kRetcount},
                                            {"kCuser", part::kCuser},
                                            {"kCpass", part::kCpass},
                                            {"kRiqi", part::kRiqi},
                                            {"kDaima", part::kDaima},
                                            {"kMingcheng", part::kMingcheng},
                                            {"kCaozuo", part::kCaozuo},
                                            {"kShuliang", part::kShuliang},
                                            {"kChigu", part::kChigu},
                                            {"kJunjia", part::kJunjia},
                                            {"kMoney", part::kMoney},
                                            {"kShichang", part::kShichang},
                                        }));
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // The exit code is 2 for wrong usage, 1 for a write failure and 0 for success.
    if (argc != 2) {
        std::fputs("usage: kestrava_wire_names OUTPUT.json\n", stderr);
        return 2;
    }
    // The path comes from the command line in the local 8-bit encoding.
    QFile out(QString::fromLocal8Bit(argv[1]));
    // Truncate drops the tail of a longer old file. The flush result is checked so that a failed
    // buffered write is reported and not lost. toJson writes the indented form.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(QJsonDocument(wireNames()).toJson()) < 0 || !out.flush()) {
        // errorString says why the open, the write or the flush failed.
        std::fprintf(stderr, "kestrava_wire_names: cannot write %s: %s\n", argv[1],
                     qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
