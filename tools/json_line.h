#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// kestrava-cli's one way to print an outcome: a one-line compact JSON object written member by
// member, in the order they are added, then printed on standard output as one line.
//
//     JsonLine().add("ok", true).add("text", text).print(); // {"ok":true,"text":"..."}
class JsonLine final {
public:
    JsonLine& add(const char* name, const QString& text);
    JsonLine& add(const char* name, std::int64_t number);
    JsonLine& add(const char* name, bool value);
    JsonLine& add(const char* name, const char* text) = delete; // would be taken as a bool
    // Writes the object and a line break to standard output and flushes it, so that a reader sees
    // each outcome as it comes.
    void print() const;

private:
    void key(const char* name);
    QByteArray members_;
};
