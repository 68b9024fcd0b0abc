/*
 * Catches what event handlers throw, reports it and tells Qt the event was not handled.
 */
#include "guarded_application.h"

#include "utils/guarded_zone.h"

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        guarded_zone::report(guarded_zone::describe(std::current_exception()));
        return false;
    }
}
