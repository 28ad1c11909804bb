#pragma once

#include "wire/service_contract.h"

#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

// The caller's side of a call: the values it passes and receives, and the choice of action.
namespace soap {

// The value of one parameter: QString for text, std::int32_t for integer.
using Value = std::variant<QString, std::int32_t>;

// The caller's variables for one call: the result, and one value per parameter of the operation
// in declaration order (in-values to send, out-values the reply may fill).
struct CallValues {
    QString result;
    std::vector<Value> parameters;

    // Default values (empty text, 0) for every parameter of `operation`.
    static CallValues defaultsFor(const wire::Operation& operation);
};

// The SOAPAction of a call: with a binding in the description, the action it gives for the
// operation, or the default action when that is empty; without a binding, `presetAction`.
QString chooseAction(bool bindingFound, const QString& descriptionAction, const QString& wireName,
                     const QString& presetAction);

} // namespace soap
