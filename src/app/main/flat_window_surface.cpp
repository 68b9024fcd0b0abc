/*
 * Turns off depth and stencil in both the scene graph configuration and the surface format,
 * leaving the other settings of each as they were.
 */
#include "flat_window_surface.h"

#include <QQuickGraphicsConfiguration>
#include <QQuickWindow>
#include <QSurfaceFormat>

void useFlatWindowSurface(QQuickWindow& window)
{
    QQuickGraphicsConfiguration config = window.graphicsConfiguration();
    config.setDepthBufferFor2D(false);
    window.setGraphicsConfiguration(config);
    QSurfaceFormat format = window.requestedFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    window.setFormat(format);
}
