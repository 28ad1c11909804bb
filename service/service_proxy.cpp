/*
 * Runs the service calls. Each public operation builds default values from its contract operation,
 * fills in its arguments and hands them to call(), which takes binding, namespace, action and
 * endpoint from the description, encodes and posts the request, and decodes the reply into the
 * same values. The description's GET and the POSTs share one libcurl session. Out-arguments are
 * bound through OutValues, whose destructor writes them back whether call() returns or throws.
 */
#include "service/service_proxy.h"

#include "service/curl_session.h"
#include "soap/multipart_reply.h"
#include "soap/soap_envelope_reader.h"
#include "soap/soap_envelope_writer.h"

namespace service {
namespace {

// Copies out-values back to the caller's variables when the call ends, however it ends.
class OutValues final {
public:
    explicit OutValues(soap::CallValues& values)
        : values_(values)
    {}
    // Runs during unwinding too, so a failed call still writes back what the reply stored; each
    // slot must still hold the type it was bound with.
    ~OutValues()
    {
        for (auto& [index, target] : texts_)
            *target = std::get<QString>(values_.parameters[index]);
        for (auto& [index, target] : integers_)
            *target = std::get<std::int32_t>(values_.parameters[index]);
    }
    Q_DISABLE_COPY_MOVE(OutValues)

    void bind(std::size_t index, QString& target)
    {
        // The caller's current value is sent as the in-value, so the variable serves both ways.
        values_.parameters[index] = target;
        texts_.emplace_back(index, &target);
    }
    void bind(std::size_t index, std::int32_t& target)
    {
        values_.parameters[index] = target;
        integers_.emplace_back(index, &target);
    }

private:
    soap::CallValues& values_;
    std::vector<std::pair<std::size_t, QString*>> texts_;
    std::vector<std::pair<std::size_t, std::int32_t*>> integers_;
};

} // namespace

ServiceProxy::ServiceProxy(const QString& descriptionLocation, const QString& serviceName,
                           const QString& portName, const CancelFlag& cancel, const QByteArray& siteAuthority)
    : cancel_(cancel)
    , session_(std::make_shared<CurlSession>())
    , descriptionSource_(cancel, session_, siteAuthority)
    , description_(descriptionSource_.fetcher())
    , transport_(cancel, session_, siteAuthority)
    , serviceName_(serviceName)
    , portName_(portName)
{
    description_.bindLocation(descriptionLocation);
    description_.setServiceName(serviceName);
    description_.setPortName(portName);
    // Bound to the contract: the action starts as the template with its placeholder in place.
    transport_.setAction(wire::actionTemplate());
}

void ServiceProxy::call(const wire::Operation& operation, soap::CallValues& values)
{
    if (isCancelled(cancel_))
        throw soap::ServiceAbort();
    // The names are read back from the description, where the constructor set them.
    const QString service = description_.serviceName();
    const QString port = description_.portName();

    const QString binding = description_.binding(service, port);
    const bool bindingFound = !binding.isEmpty();
    QString operationNamespace =
        bindingFound ? description_.requestNamespace(binding, operation.name) : QString();
    // Without a binding, or with no namespace for the operation in it, the request falls back to
    // the contract's namespace.
    if (operationNamespace.isEmpty())
        operationNamespace = QString::fromLatin1(wire::kNamespace);
    const QByteArray request = soap::writeRequest(operation, values, operationNamespace);

    const QString descriptionAction = bindingFound ? description_.action(binding, operation.name) : QString();
    // The current action is passed in, so the template set in the constructor is the first call's
    // starting point.
    transport_.setAction(
        soap::chooseAction(bindingFound, descriptionAction, operation.name, transport_.action()));
    transport_.prepare(description_.endpoint(service, port), service, port, description_.location());
    const QByteArray reply = transport_.post(request);
    // A multipart/related reply is narrowed to its SOAP part using the boundary the transport
    // parsed.
    soap::readReply(soap::soapPartOf(reply, transport_.replyBoundary().toUtf8()), operation, values);
}

QString ServiceProxy::testLink()
{
    auto values = soap::CallValues::defaultsFor(wire::testLinkOperation());
    call(wire::testLinkOperation(), values);
    return values.result;
}

QString ServiceProxy::getmsg(QString& zrkey)
{
    auto values = soap::CallValues::defaultsFor(wire::getmsgOperation());
    {
        // The inner scope makes OutValues write back before values.result is returned.
        OutValues out(values);
        out.bind(0, zrkey);
        call(wire::getmsgOperation(), values);
    }
    return values.result;
}

QString ServiceProxy::getmsg2(std::int32_t oldCount, QString& zrkey, std::int32_t& retcount)
{
    auto values = soap::CallValues::defaultsFor(wire::getmsg2Operation());
    // Index 0 is the in-only count; indices 1 and 2 are bound both ways.
    values.parameters[0] = oldCount;
    {
        OutValues out(values);
        out.bind(1, zrkey);
        out.bind(2, retcount);
        call(wire::getmsg2Operation(), values);
    }
    return values.result;
}

QString ServiceProxy::consolemsg(const TradeReport& report)
{
    auto values = soap::CallValues::defaultsFor(wire::consolemsgOperation());
    // This array's order is the contract's parameter order; reordering it would put fields into
    // the wrong slots.
    const QString* texts[] = {&report.cuser,     &report.cpass,  &report.riqi,     &report.daima,
                              &report.mingcheng, &report.caozuo, &report.shuliang, &report.chigu,
                              &report.junjia,    &report.money,  &report.shichang};
    for (std::size_t i = 0; i < std::size(texts); ++i)
        values.parameters[i] = *texts[i];
    call(wire::consolemsgOperation(), values);
    return values.result;
}

} // namespace service
