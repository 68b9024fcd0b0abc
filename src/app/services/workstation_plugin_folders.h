#pragma once

#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Where the current user's plug-ins live: the ".vantorarm" folder and the paths below it
// ("plugins/<id>/<version>", "state/<id>", "state/plugin-manager/registry.json").
class WorkstationPluginFolders {
public:
    // `root` is resolved once, so that every later step works below one canonical path; it is
    // created (private) on the first write only: reading leaves the home folder as it is.
    explicit WorkstationPluginFolders(const QString& root);

    // HOME, else USERPROFILE, else the working folder; joined with ".vantorarm".
    static QString defaultRootDir(const QProcessEnvironment& environment, const QString& workingDirectory);
    // Ids and versions that may name folders and registry keys.
    static bool isValidName(const QString& text);
    // "${bundleRoot}" and "${stateRoot}" in an entry's texts.
    static QString resolveTemplatePath(QString text, const QString& bundleRoot, const QString& stateRoot);

    const QString& root() const { return _root; }
    QString pluginsRoot() const;
    QString pluginDir(const QString& pluginId) const;
    QString stateDir(const QString& pluginId) const;
    QString registryFile() const;

    // Each throws when the folder cannot be made; folders made on the way are appended to `made`.
    void ensureRoot(QStringList* made = nullptr) const;
    QString ensurePluginDir(const QString& pluginId, QStringList* made = nullptr) const;

    // Held while the shared folders are made or removed and while the registry is read, changed
    // and written back: a concurrent step never loses a folder it has just found or made.
    QMutex& lock() const { return _lock; }

private:
    QString _root;
    mutable QMutex _lock;
};
