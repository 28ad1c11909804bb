#pragma once

#include <QString>

#include <exception>
#include <string>

namespace soap {

// What went wrong in a service call; every failure of a call is one ServiceError of one kind.
enum class ErrorKind {
    Fault,       // the service answered with a SOAP Fault (RemoteFault)
    Reply,       // the reply could not be decoded (ReplyError)
    Description, // the service description could not be loaded or read (DescriptionLoadError)
    Transport,   // the HTTP exchange failed (ServiceTransportError)
    Abort,       // the call was aborted without a message (ServiceAbort)
};

// Base of every failure a call raises. message() is the failure text; what() is its UTF-8 form.
class ServiceError : public std::exception {
public:
    ServiceError(ErrorKind kind, QString message)
        : kind_(kind)
        , message_(std::move(message))
        , utf8_(message_.toStdString())
    {}

    ErrorKind kind() const noexcept { return kind_; }
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    ErrorKind kind_;
    QString message_;
    std::string utf8_;
};

// A SOAP Fault sent by the service, or a header entry the client was required to understand.
class RemoteFault final : public ServiceError {
public:
    RemoteFault(QString message, QString faultCode, QString faultActor = {}, QString detail = {})
        : ServiceError(ErrorKind::Fault, std::move(message))
        , faultCode_(std::move(faultCode))
        , faultActor_(std::move(faultActor))
        , detail_(std::move(detail))
    {}

    const QString& faultCode() const noexcept { return faultCode_; }
    const QString& faultActor() const noexcept { return faultActor_; }
    const QString& detail() const noexcept { return detail_; } // the detail element's XML text

private:
    QString faultCode_;
    QString faultActor_;
    QString detail_;
};

// A reply that is not XML, not a SOAP envelope, or whose values cannot be decoded.
class ReplyError final : public ServiceError {
public:
    explicit ReplyError(QString message)
        : ServiceError(ErrorKind::Reply, std::move(message))
    {}
};

// The service description could not be fetched, parsed or read.
class DescriptionLoadError final : public ServiceError {
public:
    explicit DescriptionLoadError(QString message)
        : ServiceError(ErrorKind::Description, std::move(message))
    {}
};

// The HTTP exchange failed; status() is the HTTP status code, 0 when the failure is not a status.
class ServiceTransportError final : public ServiceError {
public:
    explicit ServiceTransportError(QString message, int status = 0)
        : ServiceError(ErrorKind::Transport, std::move(message))
        , status_(status)
    {}

    int status() const noexcept { return status_; }

private:
    int status_;
};

// The call ended without a message: it was cancelled.
class ServiceAbort final : public ServiceError {
public:
    ServiceAbort()
        : ServiceError(ErrorKind::Abort, QString())
    {}
};

} // namespace soap
