#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The files in tests/data, found through KESTRAVA_TEST_DATA (defined for every suite).
namespace testsupport {

inline QByteArray readTestData(const char* name)
{
    QFile file(QStringLiteral(KESTRAVA_TEST_DATA "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", name);
    return file.readAll();
}

// The service's description with `endpoint` as the port's address.
inline QByteArray serviceDescription(const QString& endpoint)
{
    return readTestData("zedovarodiva.wsdl").replace("@ENDPOINT@", endpoint.toUtf8());
}

} // namespace testsupport
