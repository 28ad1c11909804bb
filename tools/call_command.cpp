#include "service/contract.h"
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "tools/commands.h"
#include "tools/json_line.h"
#include "wire/service_contract.h"
#include "wire/site_addresses.h"

#include <cstdio>
#include <optional>

// kestrava-cli call: runs exactly the call a feed worker makes and prints its outcome as JSON.
namespace {

struct CallRequest {
    QString descriptionUrl;
    QString serviceName = QString::fromLatin1(wire::kServiceName);
    QString portName = QString::fromLatin1(wire::kPortName);
    QString zrkey;
    std::int32_t retcount = 0;
    int repeat = 1;
    const wire::Operation* operation = nullptr;
    QStringList arguments;
};

int usage(const char* problem)
{
    std::fprintf(
        stderr,
        "kestrava-cli call: %s\n"
        "usage: kestrava-cli call [--wsdl URL] [--service NAME] [--port NAME] [--zrkey TEXT]\n"
        "                         [--retcount N] [--repeat N] OPERATION [ARG...]\n"
        "OPERATION: testLink | getmsg | getmsg2 OLDCOUNT | consolemsg CUSER CPASS RIQI DAIMA MINGCHENG\n"
        "           CAOZUO SHULIANG CHIGU JUNJIA MONEY SHICHANG\n",
        problem);
    return 2;
}

std::optional<std::int32_t> toInt32(const QString& text)
{
    bool ok = false;
    const auto value = text.toInt(&ok);
    return ok ? std::optional<std::int32_t>(value) : std::nullopt;
}

std::optional<CallRequest> parseArguments(const QStringList& arguments, const char** problem)
{
    CallRequest request;
    request.descriptionUrl = wire::builtinSiteAddresses().descriptionUrl();
    qsizetype at = 0;
    for (; at < arguments.size() && arguments[at].startsWith(QStringLiteral("--")); ++at) {
        const QString& option = arguments[at];
        if (at + 1 >= arguments.size()) {
            *problem = "an option lacks its value";
            return std::nullopt;
        }
        const QString& value = arguments[++at];
        if (option == QStringLiteral("--wsdl")) {
            request.descriptionUrl = value;
        } else if (option == QStringLiteral("--service")) {
            request.serviceName = value;
        } else if (option == QStringLiteral("--port")) {
            request.portName = value;
        } else if (option == QStringLiteral("--zrkey")) {
            request.zrkey = value;
        } else if (option == QStringLiteral("--retcount")) {
            const auto number = toInt32(value);
            if (!number) {
                *problem = "--retcount needs a 32-bit integer";
                return std::nullopt;
            }
            request.retcount = *number;
        } else if (option == QStringLiteral("--repeat")) {
            const auto number = toInt32(value);
            if (!number || *number < 1) {
                *problem = "--repeat needs a positive integer";
                return std::nullopt;
            }
            request.repeat = *number;
        } else {
            *problem = "unknown option";
            return std::nullopt;
        }
    }
    if (at >= arguments.size()) {
        *problem = "no operation";
        return std::nullopt;
    }
    request.operation = wire::findOperation(arguments[at]);
    if (request.operation == nullptr) {
        *problem = "unknown operation";
        return std::nullopt;
    }
    request.arguments = arguments.mid(at + 1);
    qsizetype inCount = 0;
    for (const auto& parameter : request.operation->parameters)
        inCount += parameter.direction == wire::Direction::In ? 1 : 0;
    if (request.arguments.size() != inCount) {
        *problem = "wrong number of arguments for the operation";
        return std::nullopt;
    }
    return request;
}

// The caller's variables before the call: in-values from the arguments, out-values from options.
std::optional<service::CallValues> initialValues(const CallRequest& request)
{
    auto values = service::CallValues::defaultsFor(*request.operation);
    qsizetype argument = 0;
    for (std::size_t i = 0; i < request.operation->parameters.size(); ++i) {
        const auto& parameter = request.operation->parameters[i];
        if (parameter.direction == wire::Direction::In) {
            const QString& text = request.arguments[argument++];
            if (parameter.type == wire::ParameterType::Integer) {
                const auto number = toInt32(text);
                if (!number)
                    return std::nullopt;
                values.parameters[i] = *number;
            } else {
                values.parameters[i] = text;
            }
        } else if (parameter.name == QStringLiteral("zrkey")) {
            values.parameters[i] = request.zrkey;
        } else if (parameter.name == QStringLiteral("retcount")) {
            values.parameters[i] = request.retcount;
        }
    }
    return values;
}

void addValues(JsonLine& json, const wire::Operation& operation, const service::CallValues& values)
{
    json.add("return", values.result);
    for (std::size_t i = 0; i < operation.parameters.size(); ++i) {
        const auto& parameter = operation.parameters[i];
        if (parameter.direction != wire::Direction::Out)
            continue;
        const auto name = parameter.name.toUtf8();
        if (const auto* number = std::get_if<std::int32_t>(&values.parameters[i]))
            json.add(name.constData(), static_cast<std::int64_t>(*number));
        else
            json.add(name.constData(), std::get<QString>(values.parameters[i]));
    }
}

const char* kindName(service::ErrorKind kind)
{
    switch (kind) {
    case service::ErrorKind::Fault:
        return "fault";
    case service::ErrorKind::Reply:
        return "reply";
    case service::ErrorKind::Description:
        return "description";
    case service::ErrorKind::Transport:
        return "transport";
    case service::ErrorKind::Abort:
        return "abort";
    }
    return "abort";
}

void printLine(const JsonLine& json)
{
    const QByteArray line = json.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int runCallCommand(const QStringList& arguments)
{
    const char* problem = "";
    const auto request = parseArguments(arguments, &problem);
    if (!request)
        return usage(problem);
    const auto initial = initialValues(*request);
    if (!initial)
        return usage("OLDCOUNT needs a 32-bit integer");

    service::initLibraries();
    service::CallValues values;
    for (int round = 0; round < request->repeat; ++round) {
        values = *initial;
        try {
            service::ServiceProxy proxy(request->descriptionUrl, request->serviceName, request->portName, {},
                                        wire::builtinSiteAddresses().siteAuthority);
            proxy.call(*request->operation, values);
        } catch (const service::ServiceError& error) {
            if (round + 1 < request->repeat)
                continue;
            JsonLine json;
            json.add("ok", false)
                .add("kind", QString::fromLatin1(kindName(error.kind())))
                .add("message", error.message());
            if (const auto* fault = dynamic_cast<const service::RemoteFault*>(&error))
                json.add("faultcode", fault->faultCode())
                    .add("faultactor", fault->faultActor())
                    .add("detail", fault->detail());
            if (const auto* transport = dynamic_cast<const service::ServiceTransportError*>(&error))
                json.add("status", static_cast<std::int64_t>(transport->status()));
            addValues(json, *request->operation, values);
            printLine(json);
            return 1;
        }
    }
    JsonLine json;
    json.add("ok", true);
    addValues(json, *request->operation, values);
    printLine(json);
    return 0;
}
