/*
 * Runs one service operation from the command line and prints its outcome as one JSON line.
 * execute() reads the options into a CallRequest, finds the operation by name and checks that the
 * positional arguments match its in-parameters. initialValues() then turns those arguments into
 * the call's starting values. Each round copies those values, builds a new ServiceProxy and calls;
 * only the last round's failure is reported, through addServiceFailure() and addValues(). Usage
 * problems end with exit code 2, a failed last call with 1 and success with 0.
 */
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "soap/contract.h"
#include "tools/commands.h"
#include "tools/json_line.h"
#include "tools/service_failure.h"
#include "wire/service_contract.h"
#include "wire/site_addresses.h"

#include <limits>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

// kestrava-cli call: runs exactly the call a feed worker makes and prints its outcome as JSON.
namespace {

// Everything execute() gathers before calling; operation stays null until findOperation()
// succeeds, and arguments holds the positionals after the operation name, one per in-parameter.
struct CallRequest {
    QString descriptionUrl;
    QString serviceName = QString::fromLatin1(wire::kServiceName);
    QString portName = QString::fromLatin1(wire::kPortName);
    // Starting values for out-parameters named zrkey and retcount, used only by operations that
    // have them: getmsg has zrkey, getmsg2 has both.
    QString zrkey;
    std::int32_t retcount = 0;
    // Number of rounds; lastNumber() keeps it at 1 or more, so the loop in execute() always
    // assigns values at least once.
    int repeat = 1;
    const wire::Operation* operation = nullptr;
    QStringList arguments;
};

// The usage: the options, then every operation with its in-parameters in capitals, wrapped
// to lines shorter than 100 columns.
const char* usage()
{
    // Built once on first use and kept in a static, so the returned pointer stays valid for the
    // Command that stores it.
    static const std::string text = [] {
        constexpr std::size_t kWidth = 100;
        const std::string indent(11, ' ');
        std::string out =
            "usage: kestrava-cli call [--wsdl URL] [--service NAME] [--port NAME] [--zrkey TEXT]\n"
            "                         [--retcount N] [--repeat N] OPERATION [ARG...]\n";
        std::string line = "OPERATION:";
        const auto addWord = [&](const QString& word) {
            // Breaks before a word that would bring the line to 100 columns or more, counting the
            // word in UTF-16 units; the 11-space indent lines continuation words up after
            // "OPERATION: ".
            if (line.size() + 1 + word.size() >= kWidth) {
                out += line + '\n';
                line = indent + word.toStdString();
            } else {
                line += ' ' + word.toStdString();
            }
        };
        // The text starts like "OPERATION: testLink | getmsg | getmsg2 OLDCOUNT | consolemsg CUSER
        // CPASS ...", with "|" before every operation but the first.
        for (const wire::Operation* operation : wire::operations()) {
            if (operation != wire::operations().front())
                addWord(u"|"_s);
            addWord(operation->name);
            for (const auto& parameter : operation->parameters) {
                if (parameter.direction == wire::Direction::In)
                    addWord(parameter.name.toUpper());
            }
        }
        // The last, unfinished line is never flushed by addWord(), so it is appended here.
        return out + line + '\n';
    }();
    return text.c_str();
}

// QString::toInt fails on empty text, non-digits and values outside int's range, and each of these
// gives nothing here.
std::optional<std::int32_t> toInt32(const QString& text)
{
    bool ok = false;
    const auto value = text.toInt(&ok);
    return ok ? std::optional<std::int32_t>(value) : std::nullopt;
}

// The last of the values given to an option, each of which must be a 32-bit integer of at least
// `lowest`; nothing when one is not.
std::optional<std::int32_t> lastNumber(const QStringList& values, std::int32_t lowest)
{
    // Every value given is checked, not just the last: "--repeat 3 --repeat 0" fails because 0 is
    // below 1, while "--repeat 2 --repeat 5" yields 5.
    std::optional<std::int32_t> last;
    for (const QString& value : values) {
        last = toInt32(value);
        if (!last || *last < lowest)
            return std::nullopt;
    }
    return last;
}

// The caller's variables before the call: in-values from the arguments, out-values from options.
std::optional<soap::CallValues> initialValues(const CallRequest& request)
{
    // Parameters the loop does not set keep the defaults from defaultsFor().
    auto values = soap::CallValues::defaultsFor(*request.operation);
    qsizetype argument = 0;
    for (std::size_t i = 0; i < request.operation->parameters.size(); ++i) {
        const auto& parameter = request.operation->parameters[i];
        if (parameter.direction == wire::Direction::In) {
            // execute() has already checked that there is one argument per in-parameter, so this
            // index stays in range; arguments are consumed in parameter order.
            const QString& text = request.arguments[argument++];
            if (parameter.type == wire::ParameterType::Integer) {
                const auto number = toInt32(text);
                // A non-number for an integer in-parameter fails the whole set; execute() reports
                // it as OLDCOUNT, the one integer in-parameter among the four operations.
                if (!number)
                    return std::nullopt;
                values.parameters[i] = *number;
            } else {
                values.parameters[i] = text;
            }
        } else if (parameter.name == QLatin1StringView(wire::part::kZrkey)) {
            values.parameters[i] = request.zrkey;
        } else if (parameter.name == QLatin1StringView(wire::part::kRetcount)) {
            values.parameters[i] = request.retcount;
        }
    }
    return values;
}

void addValues(JsonLine& json, const wire::Operation& operation, const soap::CallValues& values)
{
    // "return" comes first, then the out-parameters in the operation's order; for getmsg2 a
    // success prints {"ok":true,"return":...,"zrkey":...,"retcount":N}.
    json.add("return", values.result);
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const auto& parameter = operation.parameters[i];
        if (parameter.direction != wire::Direction::Out)
            continue;
        const auto name = parameter.name.toUtf8();
        // An out-value holding a 32-bit integer is printed as a JSON number; otherwise it is read
        // as a QString and printed as a string.
        if (const auto* number = std::get_if<std::int32_t>(&values.parameters[i]))
            json.add(name.constData(), static_cast<std::int64_t>(*number));
        else
            json.add(name.constData(), std::get<QString>(values.parameters[i]));
    }
}

} // namespace

// The --zrkey and --retcount option names come from the wire part names, so they match the
// out-parameters that initialValues() fills.
CallCommand::CallCommand()
    : Command("call", usage())
    , wsdl_(u"wsdl"_s, u"the service description (default: the built-in site's)"_s, u"URL"_s)
    , service_(u"service"_s, u"service to bind to (default: the client's)"_s, u"NAME"_s)
    , port_(u"port"_s, u"port to bind to (default: the client's)"_s, u"NAME"_s)
    , zrkey_(QString::fromLatin1(wire::part::kZrkey),
             u"the caller's zrkey before the call (default: empty)"_s, u"TEXT"_s)
    , retcount_(QString::fromLatin1(wire::part::kRetcount),
                u"the caller's retcount before the call (default: 0)"_s, u"N"_s)
    , repeat_(u"repeat"_s, u"make the call N times, each with a fresh proxy; the last outcome is printed"_s,
              u"N"_s)
{
    for (const auto* option : {&wsdl_, &service_, &port_, &zrkey_, &retcount_, &repeat_})
        addOption(*option);
}

int CallCommand::execute()
{
    CallRequest request;
    // Starts from the built-in site's description and the client's service and port names, which
    // the options may then override.
    request.descriptionUrl = wire::builtinSiteAddresses().descriptionUrl();
    if (parser().isSet(wsdl_))
        request.descriptionUrl = parser().value(wsdl_);
    if (parser().isSet(service_))
        request.serviceName = parser().value(service_);
    if (parser().isSet(port_))
        request.portName = parser().value(port_);
    // value() of an option that was not given is empty, the documented default for --zrkey.
    request.zrkey = parser().value(zrkey_);
    if (parser().isSet(retcount_)) {
        // Any 32-bit integer is accepted, negative ones included.
        const auto number = lastNumber(parser().values(retcount_), std::numeric_limits<std::int32_t>::min());
        if (!number)
            return wrongUsage(u"--retcount needs a 32-bit integer"_s);
        request.retcount = *number;
    }
    if (parser().isSet(repeat_)) {
        const auto number = lastNumber(parser().values(repeat_), 1);
        if (!number)
            return wrongUsage(u"--repeat needs a positive integer"_s);
        request.repeat = *number;
    }
    const QStringList positional = parser().positionalArguments();
    if (positional.isEmpty())
        return wrongUsage(u"no operation"_s);
    // The first positional is the operation, matched exactly and case-sensitively; the rest are
    // its arguments.
    request.operation = wire::findOperation(positional.first());
    if (request.operation == nullptr)
        return wrongUsage(u"unknown operation"_s);
    request.arguments = positional.mid(1);
    qsizetype inCount = 0;
    for (const auto& parameter : request.operation->parameters)
        inCount += parameter.direction == wire::Direction::In ? 1 : 0;
    if (request.arguments.size() != inCount)
        return wrongUsage(u"wrong number of arguments for the operation"_s);
    const auto initial = initialValues(request);
    if (!initial)
        return wrongUsage(u"OLDCOUNT needs a 32-bit integer"_s);

    // Library setup happens only after the request has passed every usage check.
    service::initLibraries();
    soap::CallValues values;
    for (int round = 0; round < request.repeat; ++round) {
        // Each round starts from the same initial values, so one round's replies never feed the
        // next.
        values = *initial;
        try {
            // A new proxy each round, as the --repeat help states; it goes out of scope when the
            // round ends.
            service::ServiceProxy proxy(request.descriptionUrl, request.serviceName, request.portName, {},
                                        wire::builtinSiteAddresses().siteAuthority);
            proxy.call(*request.operation, values);
        } catch (const soap::ServiceError& error) {
            // A failure before the last round is dropped and the next round is tried, so rounds
            // that fail, fail and then succeed print "ok":true.
            if (round + 1 < request.repeat)
                continue;
            JsonLine json;
            json.add("ok", false);
            addServiceFailure(json, error);
            // On failure the out-values are whatever the failed call left in values.
            addValues(json, *request.operation, values);
            json.print();
            return kExitFailed;
        }
    }
    JsonLine json;
    json.add("ok", true);
    addValues(json, *request.operation, values);
    json.print();
    return kExitSucceeded;
}
