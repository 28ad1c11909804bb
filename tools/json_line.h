#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// A one-line compact JSON object written member by member, in the order they are added.
class JsonLine final {
public:
    JsonLine& add(const char* name, const QString& text);
    JsonLine& add(const char* name, std::int64_t number);
    JsonLine& add(const char* name, bool value);
    // The object as UTF-8, without a line break.
    QByteArray toUtf8() const;

private:
    void key(const char* name);
    QByteArray members_;
};

// `text` as a JSON string literal in UTF-8, quotes included.
QByteArray jsonString(const QString& text);
