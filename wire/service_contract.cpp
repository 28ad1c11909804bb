/*
 * Defines the four operations as function-local statics, built on first call and shared by
 * reference afterwards, and lists them in operations() for lookup by name. The action and
 * return-name helpers derive their results from the registration constants in the header.
 */
#include "wire/service_contract.h"

#include <string_view>

namespace wire {
namespace {

// Shorthands used in the operation tables below; names are converted from Latin-1.
Parameter in(const char* name, ParameterType type)
{
    return {QString::fromLatin1(name), Direction::In, type};
}
Parameter out(const char* name, ParameterType type)
{
    return {QString::fromLatin1(name), Direction::Out, type};
}

} // namespace

const Operation& testLinkOperation()
{
    static const Operation operation{QString::fromLatin1(op::kTestLink), {}};
    return operation;
}

const Operation& getmsgOperation()
{
    static const Operation operation{QString::fromLatin1(op::kGetmsg),
                                     {out(part::kZrkey, ParameterType::Text)}};
    return operation;
}

const Operation& getmsg2Operation()
{
    static const Operation operation{QString::fromLatin1(op::kGetmsg2),
                                     {in(part::kOldCount, ParameterType::Integer),
                                      out(part::kZrkey, ParameterType::Text),
                                      out(part::kRetcount, ParameterType::Integer)}};
    return operation;
}

const Operation& consolemsgOperation()
{
    static const Operation operation{
        QString::fromLatin1(op::kConsolemsg),
        {in(part::kCuser, ParameterType::Text), in(part::kCpass, ParameterType::Text),
         in(part::kRiqi, ParameterType::Text), in(part::kDaima, ParameterType::Text),
         in(part::kMingcheng, ParameterType::Text), in(part::kCaozuo, ParameterType::Text),
         in(part::kShuliang, ParameterType::Text), in(part::kChigu, ParameterType::Text),
         in(part::kJunjia, ParameterType::Text), in(part::kMoney, ParameterType::Text),
         in(part::kShichang, ParameterType::Text)}};
    return operation;
}

const std::vector<const Operation*>& operations()
{
    // Pointers to the statics above, so they stay valid for the program's life; this order is the
    // one usage() in call_command.cpp lists.
    static const std::vector<const Operation*> all{&testLinkOperation(), &getmsgOperation(),
                                                   &getmsg2Operation(), &consolemsgOperation()};
    return all;
}

const Operation* findOperation(const QString& name)
{
    // A linear, case-sensitive search, so "GetMsg" finds nothing.
    for (const Operation* operation : operations()) {
        if (operation->name == name)
            return operation;
    }
    return nullptr;
}

QString actionTemplate()
{
    return QString::fromLatin1(kNamespace) + u'#' + QString::fromLatin1(kOperationNamePlaceholder);
}

QString defaultAction(const QString& wireName)
{
    QString action = actionTemplate();
    // An empty name returns the template with its placeholder still in it.
    if (wireName.isEmpty())
        return action;
    const auto placeholder = QString::fromLatin1(kOperationNamePlaceholder);
    const auto at = action.indexOf(placeholder);
    // Only the first occurrence is replaced: defaultAction("getmsg") gives
    // "urn:veskServiceIntf-ZedovArodiva#getmsg".
    if (at >= 0)
        action.replace(at, placeholder.size(), wireName);
    return action;
}

QStringList returnElementNames()
{
    QStringList names;
    QString current;
    // Empty pieces are kept: the registered "return;return;return;return" yields four "return"
    // entries, and "a,,b" would yield "a", "" and "b".
    for (const char c : std::string_view(kReturnNames)) {
        if (c == ',' || c == ';') {
            names.append(current);
            current.clear();
        } else {
            current.append(QLatin1Char(c));
        }
    }
    // The text after the last separator is always appended, so an empty text yields one empty
    // name.
    names.append(current);
    return names;
}

} // namespace wire
