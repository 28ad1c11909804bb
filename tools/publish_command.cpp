#include "service/libraries.h"
#include "service/service_proxy.h"
#include "tools/commands.h"
#include "tools/json_line.h"
#include "wire/service_contract.h"
#include "wire/site_addresses.h"

#include <QDateTime>

#include <cstdio>
#include <iostream>
#include <string>

// kestrava-cli publish: reports one trade to the site through consolemsg, as a trader's tool does.
// The password is read from the first line of standard input, so it never shows in a process list.
namespace {

int usage(const char* problem)
{
    std::fprintf(stderr,
                 "kestrava-cli publish: %s\n"
                 "usage: kestrava-cli publish [--wsdl URL] [--time \"yyyy-MM-dd HH:mm:ss\"] --user NAME\n"
                 "                            OPERATION CODE NAME QUANTITY HELD PRICE AMOUNT MARKET\n"
                 "       (password on the first line of standard input; --time defaults to now)\n"
                 "example: echo demo | kestrava-cli publish --user demo 买入 600000 示例股份 1000 1000 10.50 "
                 "10500.00 上海A股\n",
                 problem);
    return 2;
}

void printLine(const JsonLine& json)
{
    const QByteArray line = json.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int runPublishCommand(const QStringList& arguments)
{
    QString descriptionUrl = wire::builtinSiteAddresses().descriptionUrl();
    QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString user;
    qsizetype at = 0;
    for (; at < arguments.size() && arguments[at].startsWith(QStringLiteral("--")); at += 2) {
        if (at + 1 >= arguments.size())
            return usage("an option lacks its value");
        const QString& option = arguments[at];
        const QString& value = arguments[at + 1];
        if (option == QStringLiteral("--wsdl"))
            descriptionUrl = value;
        else if (option == QStringLiteral("--time"))
            time = value;
        else if (option == QStringLiteral("--user"))
            user = value;
        else
            return usage("unknown option");
    }
    const QStringList fields = arguments.mid(at);
    if (user.isEmpty())
        return usage("--user is required");
    if (fields.size() != 8)
        return usage("a trade needs eight fields");
    std::string password;
    std::getline(std::cin, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();

    const service::TradeReport report{user,      QString::fromStdString(password),
                                      time,      fields[1],
                                      fields[2], fields[0],
                                      fields[3], fields[4],
                                      fields[5], fields[6],
                                      fields[7]};
    service::initLibraries();
    JsonLine json;
    try {
        service::ServiceProxy proxy(descriptionUrl, QString::fromLatin1(wire::kServiceName),
                                    QString::fromLatin1(wire::kPortName), {},
                                    wire::builtinSiteAddresses().siteAuthority);
        const QString alert = proxy.consolemsg(report);
        json.add("ok", true).add("return", alert);
        printLine(json);
        return 0;
    } catch (const service::ServiceError& error) {
        json.add("ok", false).add("message", error.message());
        printLine(json);
        return 1;
    }
}
