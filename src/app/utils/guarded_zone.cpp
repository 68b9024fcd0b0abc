/*
 * Collects errors that nobody caught, turns them into text, logs them and passes them to an
 * optional observer. spawn() wraps a task in guardedTask(), whose handler ends in report().
 */
#include "guarded_zone.h"

#include "utils/json_read.h"
#include "utils/log_text.h"

#include <QDebug>

namespace guarded_zone {

namespace {
std::function<void(const QString&)>& observer()
{
    // Built on first use, so it exists even if report() is called during static initialisation.
    static std::function<void(const QString&)> fn;
    return fn;
}

QCoro::Task<void> guardedTask(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        report(describe(std::current_exception()));
    }
}
}  // namespace

void report(const QString& error)
{
    qDebug().noquote() << QStringLiteral("[ERROR] ") + logText(error);
    if (observer()) {
        // The observer must not throw: run() is noexcept, so an exception leaving its handler ends
        // the program.
        observer()(error);
    }
}

QString describe(std::exception_ptr error)
{
    try {
        // Rethrowing is how the type is found; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void setObserver(std::function<void(const QString&)> fn)
{
    observer() = std::move(fn);
}

void spawn(QCoro::Task<void> task)
{
    // The wrapper starts at once and runs to its end on its own.
    guardedTask(std::move(task));
}

}  // namespace guarded_zone
