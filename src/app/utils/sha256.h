#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// SHA-256 on OpenSSL's EVP interface: about ten times the speed of QCryptographicHash here,
// which matters for firmware packages and plug-in archives of hundreds of megabytes.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The 32-byte digest; the object starts over afterwards.
    QByteArray result();
    // The digest as 64 lower-case hexadecimal characters; starts over as result() does.
    QString hexResult();

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

// The lower-case hexadecimal digest of one buffer.
QString sha256Hex(QByteArrayView bytes);
