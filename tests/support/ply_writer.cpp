/*
 * Builds the whole cloud in memory, a text header and then 15 bytes a point, and saves it through
 * QSaveFile, so a failed write leaves an existing file as it was.
 */
#include "ply_writer.h"

#include <QSaveFile>

#include <cstring>

bool writePlyPointCloud(const QString& path, const std::vector<PlyPoint>& points)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray data = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(qsizetype(points.size()))
                      + "\nproperty float x\nproperty float y\nproperty float z\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (const PlyPoint& p : points) {
        // Fields are copied one by one because the struct is padded to a multiple of 4 bytes,
        // while the format packs 12 + 3.
        char bytes[15];
        static_assert(sizeof(float) == 4);
        // x86-64 and arm64 are little-endian, as the format here is.
        std::memcpy(bytes, p.position.data(), 12);
        std::memcpy(bytes + 12, p.color.data(), 3);
        data.append(bytes, sizeof bytes);
    }
    file.write(data);
    // Also returns false when the write before it failed.
    return file.commit();
}
