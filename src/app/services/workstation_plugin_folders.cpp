/*
 * Turns one root folder into the paths the plug-in code works with, and creates the shared folders
 * on request. The constructor settles the root, the path methods only join text below it, and
 * ensurePluginDir builds on ensureRoot so parents exist before children. Ids are joined as given;
 * isValidName is a separate check for the caller to make first.
 */
#include "workstation_plugin_folders.h"

#include "utils/safe_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

WorkstationPluginFolders::WorkstationPluginFolders(const QString& root)
{
    // canonicalFilePath is empty for a missing path, so a root not yet made takes its parent's
    // canonical path plus its own name. With /home/u linking to /data/u, /home/u/.vantorarm
    // becomes /data/u/.vantorarm both before and after it is created.
    const QFileInfo info(QFileInfo(root).absoluteFilePath());
    const QString canonicalParent = QFileInfo(info.path()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    _root = !canonical.isEmpty()         ? canonical
            : !canonicalParent.isEmpty() ? canonicalParent + QLatin1Char('/') + info.fileName()
                                         : info.absoluteFilePath();
}

QString WorkstationPluginFolders::defaultRootDir(const QProcessEnvironment& environment,
                                                 const QString& workingDirectory)
{
    // An empty variable counts as unset.
    QString base = environment.value(QStringLiteral("HOME"));
    if (base.isEmpty()) {
        base = environment.value(QStringLiteral("USERPROFILE"));
    }
    if (base.isEmpty()) {
        base = workingDirectory;
    }
    return QDir(base).filePath(QStringLiteral(".vantorarm"));
}

bool WorkstationPluginFolders::isValidName(const QString& text)
{
    // The first character must be a letter or digit, so ".." and ".staging-x" do not match, while
    // "1.2.0+b1" does.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$"));
    return pattern.match(text).hasMatch();
}

QString WorkstationPluginFolders::resolveTemplatePath(QString text, const QString& bundleRoot, const QString& stateRoot)
{
    // The replacements run in turn, so a "${stateRoot}" brought in by bundleRoot is replaced as
    // well.
    text.replace(QStringLiteral("${bundleRoot}"), bundleRoot);
    text.replace(QStringLiteral("${stateRoot}"), stateRoot);
    return text;
}

QString WorkstationPluginFolders::pluginsRoot() const
{
    return _root + QStringLiteral("/plugins");
}

QString WorkstationPluginFolders::pluginDir(const QString& pluginId) const
{
    return pluginsRoot() + QLatin1Char('/') + pluginId;
}

QString WorkstationPluginFolders::stateDir(const QString& pluginId) const
{
    return _root + QStringLiteral("/state/") + pluginId;
}

QString WorkstationPluginFolders::registryFile() const
{
    return _root + QStringLiteral("/state/plugin-manager/registry.json");
}

void WorkstationPluginFolders::ensureRoot(QStringList* made) const
{
    if (!safe_tree::makeDir(_root, 0700, made)) {
        throw std::runtime_error("无法创建插件根目录: " + _root.toStdString());
    }
}

QString WorkstationPluginFolders::ensurePluginDir(const QString& pluginId, QStringList* made) const
{
    ensureRoot(made);
    const QString dir = pluginDir(pluginId);
    if (!safe_tree::makeDir(pluginsRoot(), 0755, made) || !safe_tree::makeDir(dir, 0755, made)) {
        throw std::runtime_error("无法创建插件目录: " + dir.toStdString());
    }
    return dir;
}
