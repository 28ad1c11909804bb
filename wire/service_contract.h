#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The ZedovArodiva interface as it appears on the wire: the names its description gives, its
// operations with their parameters, and the registration record that fixes the namespace, the
// default action and the return element names. The client encodes its calls and the site builds
// its description and replies from these.
namespace wire {

// Names in the service description.
inline constexpr char kServiceName[] = "ZedovArodivaservice";
inline constexpr char kPortName[] = "ZedovArodivaPort";
inline constexpr char kPortTypeName[] = "ZedovArodiva";
inline constexpr char kBindingName[] = "ZedovArodivabinding";
inline constexpr char kTargetNamespace[] = "http://tempuri.org/";

// The registration record: the namespace of every operation's element, the default action (the
// namespace, "#", the operation name) and the accepted return element names.
inline constexpr char kNamespace[] = "urn:veskServiceIntf-ZedovArodiva";
inline constexpr char kOperationNamePlaceholder[] = "%operationName%";
inline constexpr char kReturnNames[] = "return;return;return;return";

// Operation names.
namespace op {
inline constexpr char kTestLink[] = "testLink";
inline constexpr char kGetmsg[] = "getmsg";
inline constexpr char kGetmsg2[] = "getmsg2";
inline constexpr char kConsolemsg[] = "consolemsg";
} // namespace op

// Parameter names: the count a poll has seen, the day and count a reply carries, and the publisher
// and the nine fields of a published trade.
namespace part {
inline constexpr char kOldCount[] = "oldCount";
inline constexpr char kZrkey[] = "zrkey";
inline constexpr char kRetcount[] = "retcount";
inline constexpr char kCuser[] = "cuser";
inline constexpr char kCpass[] = "cpass";
inline constexpr char kRiqi[] = "riqi";
inline constexpr char kDaima[] = "daima";
inline constexpr char kMingcheng[] = "mingcheng";
inline constexpr char kCaozuo[] = "caozuo";
inline constexpr char kShuliang[] = "shuliang";
inline constexpr char kChigu[] = "chigu";
inline constexpr char kJunjia[] = "junjia";
inline constexpr char kMoney[] = "money";
inline constexpr char kShichang[] = "shichang";
} // namespace part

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

// The four operations.
const Operation& testLinkOperation();
const Operation& getmsgOperation();
const Operation& getmsg2Operation();
const Operation& consolemsgOperation();
// All four, in the order above.
const std::vector<const Operation*>& operations();
// The operation named `name` (exact), or nullptr.
const Operation* findOperation(const QString& name);

// The registered action template: the namespace, "#" and the placeholder.
QString actionTemplate();
// The registered default action: the template with its first placeholder replaced by the wire
// name (the template unchanged for an empty name).
QString defaultAction(const QString& wireName);

// The names accepted for a return element: the registered text split at "," and ";".
QStringList returnElementNames();

} // namespace wire
