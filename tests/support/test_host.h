#pragma once

#include <QHostAddress>

// Each test program binds its fakes to its own 127.0.0.N (set by CTest), so programs that run
// in parallel never share the arm's fixed ports.
inline QHostAddress testHost()
{
    const QByteArray env = qgetenv("QUILLMOOR_TEST_HOST");
    QHostAddress address(QString::fromLatin1(env));
    return address.isNull() ? QHostAddress(QStringLiteral("127.0.0.1")) : address;
}
