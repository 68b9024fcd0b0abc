#pragma once

#include "utils/user_facing_error.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QVector3D>

#include <functional>
#include <memory>
#include <vector>

namespace ply_memory {
// Large blocks on huge pages where the system grants them: a million points fault in a few
// pages instead of thousands.
void* allocate(size_t bytes);
void release(void* block, size_t bytes);
}  // namespace ply_memory

// Leaves new elements uninitialised: the reader writes every value itself.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    T* allocate(size_t n) { return static_cast<T*>(ply_memory::allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { ply_memory::release(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using FloatArray = std::vector<float, UninitializedAllocator<float>>;

// A PLY file could not be read; the message is shown to the operator as is.
class PlyFormatError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Box and bounding sphere over the finite points. The sphere is centred on the box and holds
// every finite point, also where squared distances leave the float range (points near
// +/-3.4e38, or a cloud a few 1e-20 across): those are measured in double.
struct PointBounds {
    QVector3D boundingBoxMin;
    QVector3D boundingBoxMax;
    bool boundingBoxEmpty = true;
    QVector3D boundingSphereCenter;
    // A double: the half diagonal of a box at the float range's ends is beyond it.
    double boundingSphereRadius = 0;

    // The box given; `maxSquaredDistanceFrom` gives the largest finite squared distance, as
    // computed in float, of the `count` points at `points` from a centre.
    void set(bool empty, QVector3D min, QVector3D max, const float* points, size_t count,
             const std::function<float(const float[3])>& maxSquaredDistanceFrom);
};

// Points for the renderer: three floats per point ("position"), and three floats in 0..1 per
// point ("color") when the cloud has colours; bounds over the finite points.
struct PointGeometry : PointBounds {
    FloatArray positions;
    FloatArray colors;
    bool hasColorAttribute = false;

    qsizetype pointCount() const { return qsizetype(positions.size() / 3); }
    void computeBounds();
    // Sets the box found while reading and derives the sphere from it, the pass over the points
    // split over `threads` (one or two).
    void setBounds(bool empty, QVector3D min, QVector3D max, int threads = 1);
};

// What a read notes beside the points: the boxes of small blocks of them, by which the bounding
// sphere's pass skips most points.
struct PlyReadScratch;
struct PlyReadScratchDeleter {
    void operator()(PlyReadScratch* scratch) const;
};

// A cloud read into arrays that their owner keeps from one read to the next: a read that fits
// in them writes over their pages instead of faulting in new ones. The read's notes are kept
// with them for the same reason.
struct KeptPointArrays {
    std::vector<float> positions;
    std::vector<float> colors;  // empty without colours
    bool hasColors = false;
    PointBounds bounds;
    std::unique_ptr<PlyReadScratch, PlyReadScratchDeleter> scratch;
};

struct LoadedPlyPointCloud {
    PointGeometry geometry;
    bool hasColors = false;
};

// Reads binary little-endian PLY point clouds: the first "vertex" element's x, y, z (float or
// double) and red, green, blue (bytes); every other property is read past by its size. Points
// with a non-finite coordinate are left out.
class PlyPointCloudLoader {
public:
    static LoadedPlyPointCloud fromBytes(QByteArrayView bytes);
    // The same into `into`'s arrays, reused; on failure they are left empty.
    static void readInto(QByteArrayView bytes, KeptPointArrays& into);
    // Larger files, and anything that is not a regular file, are refused unread.
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    // More points are refused before anything is allocated for them.
    static constexpr qint64 kMaxPoints = 50'000'000;
    // Reads the whole file, then fromBytes; usable off the UI thread.
    static LoadedPlyPointCloud readFile(const QString& path);
    static void readFileInto(const QString& path, KeptPointArrays& into);
    // The same as a task.
    static QCoro::Task<LoadedPlyPointCloud> fromFile(QString path);
    // How many threads fromBytes reads a cloud of that many points on: two for a large cloud
    // when the calling thread may run on more than one core, else one.
    static int readerThreads(qint64 points);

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
    static QByteArray _readWholeFile(const QString& path);
    // Sizes the arrays for the vertex records, reads them and returns their bounds.
    template <class Array>
    static PointBounds _readPoints(QByteArrayView bytes, Array& positions, Array& colors, bool& hasColors,
                                   PlyReadScratch& scratch);
    static qsizetype _indexOf(QByteArrayView bytes, QByteArrayView pattern);
};
