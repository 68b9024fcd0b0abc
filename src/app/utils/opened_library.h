#pragma once

#include <QLibrary>
#include <QString>

// A shared library opened when first needed instead of linked, so that a start does not load it.
// Resolves its symbols into function pointers; ok() tells whether it opened and every symbol
// asked for was found. It stays loaded for the rest of the process.
class OpenedLibrary {
public:
    explicit OpenedLibrary(const QString& fileName, const QString& version = {}) : _library(fileName, version)
    {
        _ok = _library.load();
    }

    template <class Function>
    void resolve(const char* symbol, Function& into)
    {
        into = _ok ? reinterpret_cast<Function>(_library.resolve(symbol)) : nullptr;
        _ok = _ok && into;
    }
    bool ok() const { return _ok; }

private:
    QLibrary _library;
    bool _ok = false;
};
