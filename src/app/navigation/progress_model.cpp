#include "progress_model.h"

#include <cmath>

void ProgressModel::setHeadline(const QString& value)
{
    if (value != _headline) {
        _headline = value;
        emit changed();
    }
}

void ProgressModel::setDetail(const QString& value)
{
    if (value != _detail) {
        _detail = value;
        emit changed();
    }
}

void ProgressModel::setPercent(double value)
{
    // A non-finite figure means "not known" rather than a bar stuck at an odd place.
    const double next = std::isfinite(value) ? value : -1;
    if (next != _percent) {
        _percent = next;
        emit changed();
    }
}
