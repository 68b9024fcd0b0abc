#pragma once

#include <QString>
#include <QStringView>

#include <functional>

// Which Qt Quick scene graph draws the station's windows. OpenGL redraws the whole window every
// frame; on a software rasteriser (a virtual machine, a remote desktop, an office computer
// without a graphics driver) that costs a core or more, while Qt Quick's software backend
// redraws only the areas that changed.
enum class SceneGraphBackend { openGl, software };

struct SceneGraphChoice {
    SceneGraphBackend backend = SceneGraphBackend::openGl;
    // Why, for the start-up log: the forced value, the renderer's name, or the missing context.
    QString reason;
};

// Software rasterisers by the name OpenGL gives for GL_RENDERER.
bool isSoftwareRasteriser(QStringView renderer);

// The decision alone. `forced` is QUILLMOOR_SCENE_GRAPH ("software" or "opengl"; anything else
// is ignored); `alwaysSoftware` is LIBGL_ALWAYS_SOFTWARE set to a true value. `probeRenderer`
// gives GL_RENDERER, or an empty string when no OpenGL context can be made; it is called only
// when nothing else decides.
SceneGraphChoice decideSceneGraph(QStringView forced, bool alwaysSoftware,
                                  const std::function<QString()>& probeRenderer);

// GL_RENDERER of a context made on an offscreen surface, or empty without OpenGL.
QString probeOpenGlRenderer();

// Decides from the environment and the renderer, sets the backend for every window to come and
// logs the choice once. Needs the QGuiApplication and must run before the first QQuickWindow
// exists. Qt's own QT_QUICK_BACKEND or QSG_RHI_BACKEND, when set, are left to decide.
void chooseSceneGraph();
