#pragma once

#include <QString>

#include <stdexcept>

// A failure whose text is shown to the operator as it stands (Chinese). `what()` gives the same
// text as UTF-8, so a catch of std::exception logs what the operator would read.
class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
