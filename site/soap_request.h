#pragma once

#include "wire/service_contract.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace site {

// A request the site cannot answer: becomes a SOAP fault with status 500.
class RequestFault final : public std::runtime_error {
public:
    RequestFault(QString code, QString message)
        : std::runtime_error(message.toStdString())
        , code_(std::move(code))
        , message_(std::move(message))
    {}
    const QString& code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }

private:
    QString code_;
    QString message_;
};

// One call read from a SOAP request: the operation of the contract and the text of each
// parameter element the Body's operation element holds, by name (the first of a repeated name).
struct SoapCall {
    const wire::Operation* operation = nullptr;
    QHash<QString, QString> arguments;

    // The parameter at `index` of the operation; a RequestFault when the request lacks it.
    QString text(std::size_t index) const;
    // The parameter at `index` of the operation as a 32-bit integer (surrounding blanks allowed).
    std::int32_t integer(std::size_t index) const;
};

// Reads a SOAP 1.1 RPC request: an Envelope in the SOAP 1.1 envelope namespace whose Body's first
// element names one of the four operations. `actions` are the values of the request's SOAPAction
// headers: none, or one that is empty (also as `""`) or names that operation after its last "#",
// quoted or not; the namespace before the "#" is not compared. A proxy in front of several sites
// routes calls on the header (a poll may be sent again to another site, a publish never), so a call
// whose header names another operation is refused. Throws RequestFault for anything else.
SoapCall readSoapCall(const QByteArray& body, const std::vector<std::string_view>& actions);

} // namespace site
