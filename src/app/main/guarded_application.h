#pragma once

#include <QGuiApplication>

// The application object: an error that escapes an event handler is logged, never fatal.
class GuardedApplication : public QGuiApplication {
public:
    GuardedApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
