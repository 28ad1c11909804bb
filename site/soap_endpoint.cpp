#include "site/soap_endpoint.h"

#include "site/soap_reply.h"
#include "site/soap_request.h"

namespace site {
namespace {

using namespace std::string_view_literals;

SoapAnswer fault(const QString& code, const QString& message)
{
    return {500, soapFault(code.toStdString(), message.toStdString())};
}

SoapAnswer answerCall(SiteState& state, const SoapCall& call)
{
    const QString& name = call.operation->name;
    if (name == QLatin1StringView("testLink"))
        return {200, soapResponse("testLink"sv, {{"return"sv, "ok"sv}})};
    if (name == QLatin1StringView("getmsg2")) {
        const std::int32_t oldCount = call.integer(QStringLiteral("oldCount"));
        const AlertSlice slice = state.alertsAfter(oldCount);
        const std::string day = state.today().toStdString();
        return {200, soapResponse("getmsg2"sv, {{"return"sv, std::string_view(slice.text)},
                                                {"zrkey"sv, std::string_view(day)},
                                                {"retcount"sv, slice.total}})};
    }
    if (name == QLatin1StringView("getmsg")) {
        const std::string history = state.history().toStdString();
        const std::string day = state.today().toStdString();
        return {200, soapResponse("getmsg"sv, {{"return"sv, std::string_view(history)},
                                               {"zrkey"sv, std::string_view(day)}})};
    }
    // consolemsg
    const TradeRecord trade{call.text(QStringLiteral("riqi")),      call.text(QStringLiteral("daima")),
                            call.text(QStringLiteral("mingcheng")), call.text(QStringLiteral("caozuo")),
                            call.text(QStringLiteral("shuliang")),  call.text(QStringLiteral("chigu")),
                            call.text(QStringLiteral("junjia")),    call.text(QStringLiteral("money")),
                            call.text(QStringLiteral("shichang"))};
    const auto outcome =
        state.publish(call.text(QStringLiteral("cuser")), call.text(QStringLiteral("cpass")), trade);
    if (!outcome.published)
        return fault(QStringLiteral("SOAP-ENV:Client"), outcome.problem);
    const std::string line = outcome.alertLine.toStdString();
    return {200, soapResponse("consolemsg"sv, {{"return"sv, std::string_view(line)}})};
}

} // namespace

SoapAnswer answerSoapRequest(SiteState& state, const QByteArray& body)
{
    try {
        return answerCall(state, readSoapCall(body));
    } catch (const RequestFault& refused) {
        return fault(refused.code(), refused.message());
    } catch (const std::exception&) {
        return fault(QStringLiteral("SOAP-ENV:Server"), QStringLiteral("the site could not answer"));
    }
}

SoapAnswer oversizedRequestAnswer()
{
    return fault(QStringLiteral("SOAP-ENV:Client"), QStringLiteral("request body too large"));
}

} // namespace site
