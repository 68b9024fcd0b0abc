#pragma once

#include "utils/user_facing_error.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QVector3D>

#include <vector>

// A PLY file could not be read; the message is shown to the operator as is.
class PlyFormatError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Points for the renderer: three floats per point ("position"), and three floats in 0..1 per
// point ("color") when the cloud has colours; bounds over the finite points.
struct PointGeometry {
    std::vector<float> positions;
    std::vector<float> colors;
    bool hasColorAttribute = false;
    QVector3D boundingBoxMin;
    QVector3D boundingBoxMax;
    bool boundingBoxEmpty = true;
    QVector3D boundingSphereCenter;
    float boundingSphereRadius = 0;

    qsizetype pointCount() const { return qsizetype(positions.size() / 3); }
    void computeBounds();
};

struct LoadedPlyPointCloud {
    PointGeometry geometry;
    bool hasColors = false;
};

// Reads binary little-endian PLY point clouds: the first "vertex" element's x, y, z (float or
// double) and red, green, blue (bytes); every other property is read past by its size.
class PlyPointCloudLoader {
public:
    static LoadedPlyPointCloud fromBytes(QByteArrayView bytes);
    // Reads the whole file, then fromBytes.
    static QCoro::Task<LoadedPlyPointCloud> fromFile(QString path);

private:
    struct Property {
        QString name;
        QString type;
    };
    struct Element {
        QString name;
        qint64 count = 0;
        std::vector<Property> properties;
    };
    struct ParsedHeader {
        QString format;
        qsizetype dataOffset = 0;
        std::vector<Element> elements;
        // The first element named "vertex": the one that is read.
        qsizetype vertexIndex = -1;
        bool hasColors = false;
    };

    static ParsedHeader _parseHeader(QByteArrayView bytes);
    static qsizetype _indexOf(QByteArrayView bytes, QByteArrayView pattern);
};
