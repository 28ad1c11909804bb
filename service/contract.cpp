/*
 * Holds the four ZedovArodiva operations as tables built on first use and looks them up by exact
 * name. It also derives call defaults, the SOAPAction and the accepted return element names from
 * the registration record.
 */
#include "service/contract.h"

namespace service {
namespace {

// Each helper builds a parameter whose name doubles as its wire name; the literal is copied into a
// QString.
Parameter in(const char16_t* name, ParameterType type)
{
    return {QString::fromUtf16(name), Direction::In, type};
}
Parameter out(const char16_t* name, ParameterType type)
{
    return {QString::fromUtf16(name), Direction::Out, type};
}

} // namespace

CallValues CallValues::defaultsFor(const Operation& operation)
{
    CallValues values;
    for (const auto& parameter : operation.parameters) {
        // Each slot holds the alternative that matches its type, in declaration order,
        // out-parameters included: for getmsg2 that is 0, empty text, 0.
        if (parameter.type == ParameterType::Integer)
            values.parameters.emplace_back(std::int32_t{0});
        else
            values.parameters.emplace_back(QString());
    }
    return values;
}

const Operation& testLinkOperation()
{
    // Function-local statics are built once, on the first call, and the references returned stay
    // valid until the program ends.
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

const Operation* findOperation(const QString& name)
{
    // Exact, case-sensitive match against the four tables; an unknown name gives nullptr.
    for (const Operation* operation :
         {&testLinkOperation(), &getmsgOperation(), &getmsg2Operation(), &consolemsgOperation()}) {
        if (operation->name == name)
            return operation;
    }
    return nullptr;
}

QString defaultAction(const QString& wireName)
{
    QString action = registration::kActionTemplate;
    if (wireName.isEmpty())
        return action;
    const auto placeholder = QStringLiteral("%operationName%");
    const auto at = action.indexOf(placeholder);
    // Only the first placeholder is replaced; a template without one comes back unchanged.
    if (at >= 0)
        action.replace(at, placeholder.size(), wireName);
    return action;
}

QStringList returnElementNames()
{
    QStringList names;
    QString current;
    // Both separators split the text, and empty pieces are kept: the registered text gives four
    // "return" entries, and "a,,b" would give three.
    for (const QChar c : registration::kReturnNames) {
        if (c == u',' || c == u';') {
            names.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    names.append(current);
    return names;
}

QString chooseAction(bool bindingFound, const QString& descriptionAction, const QString& wireName,
                     const QString& presetAction)
{
    // Without a binding, the preset action is used as it is, even when empty. With one, an empty
    // action from the description falls back to the template, with the wire name, such as
    // "getmsg", in the placeholder.
    if (!bindingFound)
        return presetAction;
    return descriptionAction.isEmpty() ? defaultAction(wireName) : descriptionAction;
}

} // namespace service
