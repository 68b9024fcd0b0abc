#pragma once

class QQuickWindow;

// Sets up the station's window for a flat 2D scene drawn by a software rasteriser: no depth or
// stencil buffer, and Qt Quick's renderer draws in plain back-to-front order. Every window frame
// then skips clearing and testing a depth-stencil buffer the size of the window. The page clips
// by axis-aligned rectangles only (scissor), so nothing needs the stencil. Call before the
// window is first shown.
void useFlatWindowSurface(QQuickWindow& window);
