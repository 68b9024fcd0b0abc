#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// File-tree steps that never follow a symbolic link: a link is removed, copied or tested as the
// link itself. Paths are taken as given; callers pass folders they own.
namespace safe_tree {

// lstat(2): true when `path` is a symbolic link (dangling ones included).
bool isSymLink(const QString& path);
// A real folder, not a link to one.
bool isRealDir(const QString& path);
bool exists(const QString& path);  // without following a link

// Deletes `path` with everything under it; a link is unlinked, its target left alone.
// False when something could not be removed.
bool removeTree(const QString& path);

// Copies the contents of `source` into `target` (created with parents): folders recursively,
// links recreated with the same link text, files with their permission bits. Throws
// std::runtime_error with the failing path.
void copyDirectory(const QString& source, const QString& target);

// The text of a symbolic link as stored (readlink(2)); none when `path` is not a link.
std::optional<QString> readLink(const QString& path);

// True when `child` lies strictly under `parent`; both canonical (no links, no "." or "..").
bool isStrictChildPath(const QString& parent, const QString& child);

// Makes a folder with the given mode (parents 0700 when missing); true when it is a real folder
// afterwards. The folders it created are appended to `made`, outermost first.
bool makeDir(const QString& path, int mode = 0700, QStringList* made = nullptr);

// Removes the folders of `made` (as makeDir listed them), innermost first, each only while it is
// empty; a path reached through a link anywhere along it is left alone.
void removeMadeDirs(const QStringList& made);

}  // namespace safe_tree
