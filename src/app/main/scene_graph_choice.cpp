/*
 * Settles which scene graph Qt Quick uses. chooseSceneGraph gathers the environment values, passes
 * them with the probe to decideSceneGraph, then applies and logs the result. The decision reads no
 * environment itself and tries the forced value first, then LIBGL_ALWAYS_SOFTWARE, then the
 * renderer's name.
 */
#include "scene_graph_choice.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

bool isSoftwareRasteriser(QStringView renderer)
{
    // Mesa's llvmpipe, softpipe and swrast, and Google's SwiftShader (also behind ANGLE).
    static constexpr QStringView names[] = {u"llvmpipe", u"softpipe", u"swrast", u"swiftshader",
                                            u"software rasterizer"};
    for (QStringView name : names) {
        if (renderer.contains(name, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

SceneGraphChoice decideSceneGraph(QStringView forced, bool alwaysSoftware,
                                  const std::function<QString()>& probeRenderer)
{
    // Lower-casing lets "OpenGL" match too; an unknown word falls through to the rules below.
    const QString value = forced.trimmed().toString().toLower();
    if (value == u"software") {
        return {SceneGraphBackend::software, QStringLiteral("QUILLMOOR_SCENE_GRAPH=software")};
    }
    if (value == u"opengl") {
        return {SceneGraphBackend::openGl, QStringLiteral("QUILLMOOR_SCENE_GRAPH=opengl")};
    }
    if (alwaysSoftware) {
        return {SceneGraphBackend::software, QStringLiteral("LIBGL_ALWAYS_SOFTWARE")};
    }
    // A missing probe function counts like a failed probe: both leave the name empty and end in
    // the software backend.
    const QString renderer = probeRenderer ? probeRenderer() : QString();
    if (renderer.isEmpty()) {
        return {SceneGraphBackend::software, QStringLiteral("无 OpenGL")};
    }
    if (isSoftwareRasteriser(renderer)) {
        return {SceneGraphBackend::software, QStringLiteral("软件光栅化 ") + renderer};
    }
    return {SceneGraphBackend::openGl, renderer};
}

QString probeOpenGlRenderer()
{
    QOpenGLContext context;
    if (!context.create()) {
        return {};
    }
    QOffscreenSurface surface;
    // The surface takes the format the context really got, because makeCurrent needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return {};
    }
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // The text belongs to OpenGL, so it is copied while the context is still current. A null
    // answer becomes an empty name.
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

namespace {
bool envFlagSet(const char* name)
{
    // Mesa reads any value but "0" and "false" as set.
    const QByteArray value = qgetenv(name).trimmed().toLower();
    // An unset variable reads as empty and so counts as off.
    return !value.isEmpty() && value != "0" && value != "false";
}
}  // namespace

void chooseSceneGraph()
{
    const QString forced = qEnvironmentVariable("QUILLMOOR_SCENE_GRAPH");
    // A non-empty QUILLMOOR_SCENE_GRAPH outranks Qt's own variables; without it, either of them
    // ends the choice here, before a context is made.
    if (forced.isEmpty() && (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))) {
        qDebug().noquote() << "【界面】场景图由 Qt 的环境变量决定";
        return;
    }
    if (!forced.isEmpty() && forced.compare(u"software", Qt::CaseInsensitive) != 0 &&
        forced.compare(u"opengl", Qt::CaseInsensitive) != 0) {
        qWarning().noquote() << "【界面】QUILLMOOR_SCENE_GRAPH 只能是 software 或 opengl，已忽略:" << forced;
    }
    // The probe is handed over uncalled, so a forced backend costs no context.
    const SceneGraphChoice choice = decideSceneGraph(forced, envFlagSet("LIBGL_ALWAYS_SOFTWARE"), probeOpenGlRenderer);
    QQuickWindow::setGraphicsApi(choice.backend == SceneGraphBackend::software ? QSGRendererInterface::Software
                                                                               : QSGRendererInterface::OpenGL);
    const QString name = choice.backend == SceneGraphBackend::software ? QStringLiteral("software") : QStringLiteral("opengl");
    qDebug().noquote() << QStringLiteral("【界面】场景图: %1（%2）").arg(name, choice.reason);
}
