#pragma once

#include "node.h"

#include <QString>
#include <QStringList>

namespace scene3d {

struct GlbLoadResult {
    NodePtr root;  // null on failure
    QString error;
};

// Reads GLB files (triangle meshes, node names and transforms, base colours). Each path is
// parsed once; every load hands out a fresh copy of the node tree sharing the geometries.
class GltfLoader {
public:
    // A relative path is looked up under these roots in order (default: the resources ":/").
    static void setSearchRoots(const QStringList& roots);
    static QStringList searchRoots();
    static QString resolve(const QString& path);

    static GlbLoadResult load(const QString& path);
    static GlbLoadResult loadFromBytes(const QByteArray& bytes);
    static void clearCache();

    static constexpr qint64 maxFileBytes = 64LL << 20;
};

}  // namespace scene3d
