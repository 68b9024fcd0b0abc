#pragma once

#include <chrono>
#include <functional>

class QObject;
class QQuickWindow;

// Runs `action` once, on the GUI thread, after `window` has put a frame on screen, or after
// `fallback` when no frame comes (a window never exposed, an offscreen run). Work that the
// first frame does not need waits behind it. Nothing runs once `context` is gone.
void runAfterFirstFrame(QQuickWindow& window, QObject& context, std::chrono::milliseconds fallback,
                        std::function<void()> action);
