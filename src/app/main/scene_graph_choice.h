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

struct SceneGraphFacts {
    // QUILLMOOR_SCENE_GRAPH: "software" or "opengl"; anything else is ignored.
    QString forced;
    // LIBGL_ALWAYS_SOFTWARE set to a true value, or GALLIUM_DRIVER naming a software driver.
    bool softwareAsked = false;
    // A GPU device node (a DRM render node or NVIDIA's) is there to be opened. Without one
    // OpenGL can only be a software rasteriser.
    bool graphicsDevice = true;
};

// The decision alone. `probeRenderer` gives GL_RENDERER, or an empty string when no OpenGL
// context can be made. Making a context loads the OpenGL driver (tens of milliseconds and
// megabytes with llvmpipe), so it is called only when nothing else decides.
SceneGraphChoice decideSceneGraph(const SceneGraphFacts& facts, const std::function<QString()>& probeRenderer);

// What the environment and /dev say, without loading any OpenGL driver.
SceneGraphFacts readSceneGraphFacts();

// GL_RENDERER of a context made on an offscreen surface, or empty without OpenGL.
QString probeOpenGlRenderer();

// Decides from the environment and the renderer, sets the backend for every window to come and
// logs the choice once. Needs the QGuiApplication and must run before the first QQuickWindow
// exists. Qt's own QT_QUICK_BACKEND or QSG_RHI_BACKEND, when set, are left to decide.
void chooseSceneGraph();
