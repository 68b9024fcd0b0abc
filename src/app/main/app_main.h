#pragma once

class HostServiceRegistry;
class QQmlApplicationEngine;

// The entry routine: sets up the window through the window-control plug-in and starts the
// root view inside the app-wide cell scope, which lives as long as the engine.
void runApp(QQmlApplicationEngine& engine, HostServiceRegistry& platform);
