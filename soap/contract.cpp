/*
 * Builds zeroed call values for an operation and picks a call's SOAPAction: the preset without a
 * binding, else the description's action or, when that is empty, the wire default.
 */
#include "soap/contract.h"

namespace soap {

CallValues CallValues::defaultsFor(const wire::Operation& operation)
{
    CallValues values;
    for (const auto& parameter : operation.parameters) {
        // Any parameter type other than Integer gets empty text.
        if (parameter.type == wire::ParameterType::Integer)
            values.parameters.emplace_back(std::int32_t{0});
        else
            values.parameters.emplace_back(QString());
    }
    return values;
}

QString chooseAction(bool bindingFound, const QString& descriptionAction, const QString& wireName,
                     const QString& presetAction)
{
    if (!bindingFound)
        return presetAction;
    return descriptionAction.isEmpty() ? wire::defaultAction(wireName) : descriptionAction;
}

} // namespace soap
