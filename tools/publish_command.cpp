/*
 * Sends one trade report through the consolemsg operation and prints the site's reply, or the
 * failure, as one JSON line. execute() takes the site, time and user from options and eight fields
 * from the positionals, then reads the password. It then builds a TradeReport and makes a single
 * call through a new ServiceProxy. Usage errors exit with code 2 before the password is read or
 * the libraries are set up.
 */
#include "service/libraries.h"
#include "service/service_proxy.h"
#include "tools/commands.h"
#include "tools/json_line.h"
#include "tools/service_failure.h"
#include "wire/password_line.h"
#include "wire/service_contract.h"
#include "wire/site_addresses.h"

#include <QDateTime>

#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

// kestrava-cli publish: reports one trade to the site through consolemsg, as a trader's tool does.
// The password is read from the first line of standard input, so it never shows in a process list.
namespace {

const char* const kUsage =
    "usage: kestrava-cli publish [--wsdl URL] [--time \"yyyy-MM-dd HH:mm:ss\"] --user NAME\n"
    "                            OPERATION CODE NAME QUANTITY HELD PRICE AMOUNT MARKET\n"
    "       (password on the first line of standard input; --time defaults to now)\n"
    "example: echo demo | kestrava-cli publish --user demo 买入 600000 示例股份 1000 1000 10.50 "
    "10500.00 上海A股\n";

} // namespace

PublishCommand::PublishCommand()
    : Command("publish", kUsage)
    , wsdl_(u"wsdl"_s, u"the service description (default: the built-in site's)"_s, u"URL"_s)
    , time_(u"time"_s, u"the time of the trade, \"yyyy-MM-dd HH:mm:ss\" (default: now)"_s, u"TIME"_s)
    , user_(u"user"_s, u"the publisher's name (required)"_s, u"NAME"_s)
{
    for (const auto* option : {&wsdl_, &time_, &user_})
        addOption(*option);
}

int PublishCommand::execute()
{
    QString descriptionUrl = wire::builtinSiteAddresses().descriptionUrl();
    // The default is the current local time in the format --time asks for; a --time value is
    // passed on as typed, and its format is not checked.
    QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (parser().isSet(wsdl_))
        descriptionUrl = parser().value(wsdl_);
    if (parser().isSet(time_))
        time = parser().value(time_);
    const QString user = parser().value(user_);
    const QStringList fields = parser().positionalArguments();
    // An empty --user counts as missing, whether the option was left out or given empty.
    if (user.isEmpty())
        return wrongUsage(u"--user is required"_s);
    if (fields.size() != 8)
        return wrongUsage(u"a trade needs eight fields"_s);
    // Read only after the usage checks, so a usage error leaves standard input unread.
    const QString password = wire::readPasswordLine(std::cin);

    // Eleven values, one per consolemsg in-parameter: user, password and time first, then CODE and
    // NAME ahead of OPERATION, which comes first on the command line; the remaining fields keep
    // their order.
    const service::TradeReport report{user,      password,  time,      fields[1], fields[2], fields[0],
                                      fields[3], fields[4], fields[5], fields[6], fields[7]};
    service::initLibraries();
    JsonLine json;
    try {
        service::ServiceProxy proxy(descriptionUrl, QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName), {},
                                    wire::builtinSiteAddresses().siteAuthority);
        const QString alert = proxy.consolemsg(report);
        json.add("ok", true).add("return", alert).print();
        return kExitSucceeded;
    } catch (const soap::ServiceError& error) {
        json.add("ok", false);
        addServiceFailure(json, error);
        json.print();
        return kExitFailed;
    }
}
