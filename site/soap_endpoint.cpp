#include "site/soap_endpoint.h"

#include "site/soap_reply.h"
#include "site/soap_request.h"
#include "wire/service_contract.h"

#include <string>
#include <variant>
#include <vector>

namespace site {
namespace {

SoapAnswer fault(const QString& code, const QString& message)
{
    return {500, soapFault(code.toStdString(), message.toStdString())};
}

using OutValue = std::variant<std::string, std::int32_t>;

// The response to `operation`: its return value, then one value per out-parameter in declaration
// order.
SoapAnswer respond(const wire::Operation& operation, const std::string& result,
                   const std::vector<OutValue>& outs)
{
    std::vector<std::string> names{wire::returnElementNames().constFirst().toStdString()};
    for (const auto& parameter : operation.parameters) {
        if (parameter.direction == wire::Direction::Out)
            names.push_back(parameter.name.toStdString());
    }
    std::vector<ReplyValue> values{{names[0], std::string_view(result)}};
    for (std::size_t i = 0; i < outs.size() && i + 1 < names.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&outs[i]))
            values.push_back({names[i + 1], std::string_view(*text)});
        else
            values.push_back({names[i + 1], std::get<std::int32_t>(outs[i])});
    }
    return {200, soapResponse(operation.name.toStdString(), values)};
}

SoapAnswer answerCall(SiteState& state, const SoapCall& call, std::string_view clientAddress,
                      CallEvent& event)
{
    const wire::Operation& operation = *call.operation;
    if (&operation == &wire::testLinkOperation())
        return respond(operation, "ok", {});
    if (&operation == &wire::getmsg2Operation()) {
        // in: the count the client has seen; out: the day, the count after this reply
        state.notePoll(clientAddress);
        const AlertSlice slice = state.alertsAfter(call.integer(0));
        return respond(operation, slice.text, {state.today().toStdString(), slice.total});
    }
    if (&operation == &wire::getmsgOperation()) // out: the day
        return respond(operation, state.history().toStdString(), {state.today().toStdString()});
    // The publish: user and password, then the nine fields of the trade.
    const TradeRecord trade{call.text(2), call.text(3), call.text(4), call.text(5), call.text(6),
                            call.text(7), call.text(8), call.text(9), call.text(10)};
    const auto outcome = state.publish(call.text(0), call.text(1), trade, clientAddress);
    using Kind = CallEvent::Kind;
    // A publish turned away because the password checks are busy is the site's failure, not a
    // refused login.
    const Kind kind = outcome.published       ? Kind::Published
                      : outcome.busy          ? Kind::Failed
                      : outcome.authenticated ? Kind::PublishRefused
                                              : Kind::LoginRefused;
    event = {kind, call.text(0), trade.operation, trade.code, outcome.problem};
    if (!outcome.published)
        return fault(outcome.busy ? QStringLiteral("SOAP-ENV:Server") : QStringLiteral("SOAP-ENV:Client"),
                     outcome.problem);
    return respond(operation, outcome.alertLine.toStdString(), {});
}

} // namespace

SoapAnswer answerSoapRequest(SiteState& state, const QByteArray& body,
                             const std::vector<std::string_view>& actions, std::string_view clientAddress,
                             CallEvent& event)
{
    event = {};
    const wire::Operation* operation = nullptr;
    try {
        const SoapCall call = readSoapCall(body, actions);
        operation = call.operation;
        return answerCall(state, call, clientAddress, event);
    } catch (const RequestFault& refused) {
        return fault(refused.code(), refused.message());
    } catch (const StorageUnavailable& error) {
        // The loss of the database is logged once, when it happens; a failed publish is still an
        // event of its own.
        event = {};
        if (operation == &wire::consolemsgOperation())
            event = {CallEvent::Kind::Failed, {}, {}, {}, QString::fromUtf8(error.what())};
        // A commit whose answer was lost may have gone through: the trader is told where to look.
        return fault(QStringLiteral("SOAP-ENV:Server"),
                     operation == &wire::consolemsgOperation()
                         ? QStringLiteral("the site's database did not answer; the trade was not published "
                                          "unless it shows among today's alerts")
                         : QStringLiteral("the site's database is unreachable, try again shortly"));
    } catch (const std::exception& error) {
        // The client learns only that the site failed; the operator reads why in the log.
        event = {CallEvent::Kind::Failed, {}, {}, {}, QString::fromUtf8(error.what())};
        return fault(QStringLiteral("SOAP-ENV:Server"), QStringLiteral("the site could not answer"));
    }
}

SoapAnswer oversizedRequestAnswer()
{
    SoapAnswer answer = fault(QStringLiteral("SOAP-ENV:Client"), QStringLiteral("request body too large"));
    answer.status = 413; // refused before it was read, as on every route; the fault says why
    return answer;
}

} // namespace site
