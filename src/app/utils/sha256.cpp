/*
 * Computes SHA-256 digests through libcrypto functions looked up at run time. The first Sha256
 * object triggers the lookup, and later ones share the resulting function table. Each object owns
 * one digest context, which is initialised on construction and again after every result, so it can
 * hash one input after another.
 */
#include "sha256.h"

#include "utils/opened_library.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

// libcrypto is opened when the first digest is made, not linked: only firmware packages and
// plug-in archives are hashed, and a linked libcrypto costs every start its loading and about
// 1.4 MB resident.
struct CryptoLibrary {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;

    bool ready = false;
};

const CryptoLibrary& cryptoLibrary()
{
    // A function-local static is initialised once even when several threads arrive together. A
    // failed lookup is kept as well, so later objects throw without trying again.
    static const CryptoLibrary loaded = [] {
        CryptoLibrary c;
        OpenedLibrary library(QStringLiteral("crypto"), QStringLiteral(QUILLMOOR_LIBCRYPTO_SOVERSION));
        library.resolve("EVP_MD_CTX_new", c.ctxNew);
        library.resolve("EVP_MD_CTX_free", c.ctxFree);
        library.resolve("EVP_sha256", c.sha256);
        library.resolve("EVP_DigestInit_ex", c.init);
        library.resolve("EVP_DigestUpdate", c.update);
        library.resolve("EVP_DigestFinal_ex", c.finish);
        c.ready = library.ok();
        return c;
    }();
    return loaded;
}

}  // namespace

struct Sha256::Context
{
    // `lib` must stay declared before `md`, whose initialiser reads it. A failed lookup leaves
    // `md` null, which reset() turns into an exception.
    const CryptoLibrary& lib = cryptoLibrary();
    EVP_MD_CTX* md = lib.ready ? lib.ctxNew() : nullptr;
    ~Context()
    {
        if (md) {
            lib.ctxFree(md);
        }
    }

    void reset()
    {
        if (!md || lib.init(md, lib.sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 context unavailable");
    }
};

Sha256::Sha256() : _context(std::make_unique<Context>())
{
    _context->reset();
}

// Defined here because unique_ptr needs the complete Context type to delete it.
Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        _context->lib.update(_context->md, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray Sha256::result()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    _context->lib.finish(_context->md, reinterpret_cast<unsigned char*>(digest.data()), &length);
    // The buffer has room for the largest digest EVP supports; `length` cuts it to the 32 bytes
    // written.
    digest.truncate(static_cast<qsizetype>(length));
    // A finished context takes no more data until it is initialised again.
    _context->reset();
    return digest;
}

QString Sha256::hexResult()
{
    return QString::fromLatin1(result().toHex());
}

QString sha256Hex(QByteArrayView bytes)
{
    Sha256 hash;
    hash.addData(bytes);
    return hash.hexResult();
}
