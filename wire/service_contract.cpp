#include "wire/service_contract.h"

#include <string_view>

namespace wire {
namespace {

Parameter in(const char16_t* name, ParameterType type)
{
    return {QString::fromUtf16(name), Direction::In, type};
}
Parameter out(const char16_t* name, ParameterType type)
{
    return {QString::fromUtf16(name), Direction::Out, type};
}

} // namespace

const Operation& testLinkOperation()
{
    static const Operation operation{QStringLiteral("testLink"), {}};
    return operation;
}

const Operation& getmsgOperation()
{
    static const Operation operation{QStringLiteral("getmsg"), {out(u"zrkey", ParameterType::Text)}};
    return operation;
}

const Operation& getmsg2Operation()
{
    static const Operation operation{QStringLiteral("getmsg2"),
                                     {in(u"oldCount", ParameterType::Integer),
                                      out(u"zrkey", ParameterType::Text),
                                      out(u"retcount", ParameterType::Integer)}};
    return operation;
}

const Operation& consolemsgOperation()
{
    static const Operation operation{QStringLiteral("consolemsg"),
                                     {in(u"cuser", ParameterType::Text), in(u"cpass", ParameterType::Text),
                                      in(u"riqi", ParameterType::Text), in(u"daima", ParameterType::Text),
                                      in(u"mingcheng", ParameterType::Text),
                                      in(u"caozuo", ParameterType::Text),
                                      in(u"shuliang", ParameterType::Text), in(u"chigu", ParameterType::Text),
                                      in(u"junjia", ParameterType::Text), in(u"money", ParameterType::Text),
                                      in(u"shichang", ParameterType::Text)}};
    return operation;
}

const std::vector<const Operation*>& operations()
{
    static const std::vector<const Operation*> all{&testLinkOperation(), &getmsgOperation(),
                                                   &getmsg2Operation(), &consolemsgOperation()};
    return all;
}

const Operation* findOperation(const QString& name)
{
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
    if (wireName.isEmpty())
        return action;
    const auto placeholder = QString::fromLatin1(kOperationNamePlaceholder);
    const auto at = action.indexOf(placeholder);
    if (at >= 0)
        action.replace(at, placeholder.size(), wireName);
    return action;
}

QStringList returnElementNames()
{
    QStringList names;
    QString current;
    for (const char c : std::string_view(kReturnNames)) {
        if (c == ',' || c == ';') {
            names.append(current);
            current.clear();
        } else {
            current.append(QLatin1Char(c));
        }
    }
    names.append(current);
    return names;
}

} // namespace wire
