#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <variant>
#include <vector>

// The ZedovArodiva interface: its operations, their parameters, and the registration record that
// fixes namespace, default action and return element names.
namespace service {

enum class ParameterType { Text, Integer };
enum class Direction { In, Out };

struct Parameter {
    QString name; // also the wire name
    Direction direction;
    ParameterType type;
};

struct Operation {
    QString name; // also the wire name
    std::vector<Parameter> parameters;
};

// The value of one parameter: QString for text, std::int32_t for integer.
using Value = std::variant<QString, std::int32_t>;

// The caller's variables for one call: the result, and one value per parameter of the operation
// in declaration order (in-values to send, out-values the reply may fill).
struct CallValues {
    QString result;
    std::vector<Value> parameters;

    // Default values (empty text, 0) for every parameter of `operation`.
    static CallValues defaultsFor(const Operation& operation);
};

// The registration record of ZedovArodiva.
namespace registration {
inline const QString kNamespace = QStringLiteral("urn:veskServiceIntf-ZedovArodiva");
inline const QString kActionTemplate = QStringLiteral("urn:veskServiceIntf-ZedovArodiva#%operationName%");
inline const QString kReturnNames = QStringLiteral("return;return;return;return");
} // namespace registration

// The four operations of ZedovArodiva.
const Operation& testLinkOperation();
const Operation& getmsgOperation();
const Operation& getmsg2Operation();
const Operation& consolemsgOperation();
// The operation named `name` (exact), or nullptr.
const Operation* findOperation(const QString& name);

// The registered default action: the template with its first "%operationName%" replaced by the
// wire name (the template unchanged for an empty name).
QString defaultAction(const QString& wireName);

// The names accepted for a return element: the registered text split at "," and ";".
QStringList returnElementNames();

// The SOAPAction of a call: with a binding in the description, the action it gives for the
// operation, or the default action when that is empty; without a binding, `presetAction`.
QString chooseAction(bool bindingFound, const QString& descriptionAction, const QString& wireName,
                     const QString& presetAction);

} // namespace service
