/*
 * Checks PlyPointCloudLoader on files built in memory, mostly by reaching the same result along a
 * second route and comparing. Record and ply() assemble small hand-written files; awkwardCloud()
 * and cloudFile() write generated points in a chosen property layout. What fromBytes() returns is
 * held against expected vectors, another layout's result, computeBounds() run on a copy, or
 * readInto() on reused arrays. Many comparisons are bit for bit, so that signed zeros count. Error
 * cases go through errorOf(), which turns the exception into text, and the last tests use real
 * files.
 */
#include "utils/ply_point_cloud_loader.h"
#include "support/test_class.h"

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Copies into a std::vector so that QCOMPARE can set the values against a vector written out in
// the test.
std::vector<float> plain(const FloatArray& values)
{
    return {values.begin(), values.end()};
}

// Little-endian record bytes.
class Record {
public:
    // Copies the value's bytes as they lie in memory, so the record is little-endian on a
    // little-endian host. Like the other writers it returns the record, for chaining in property
    // order.
    Record& f(float v) { return raw(&v, 4); }
    Record& d(double v) { return raw(&v, 8); }
    Record& u8(int v)
    {
        // Keeps the low eight bits, so 0 to 255 is the useful range.
        _bytes.append(char(v));
        return *this;
    }
    // The filler is not zero, so that reading at a wrong offset shows: four such bytes make a
    // float of about 3.4e38, not a harmless 0.
    Record& pad(int n)
    {
        _bytes.append(QByteArray(n, '\x7f'));
        return *this;
    }
    QByteArray bytes() const { return _bytes; }

private:
    Record& raw(const void* p, int n)
    {
        _bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    QByteArray _bytes;
};

// Each line in headerBody must end with a newline, or end_header would be glued to the last one.
QByteArray ply(const char* headerBody, const QByteArray& data = {})
{
    return QByteArray("ply\nformat binary_little_endian 1.0\n") + headerBody + "end_header\n" + data;
}

// Returns a marker text when nothing is thrown, so a missing error shows up in the comparison.
// Only PlyFormatError is caught; another exception, such as a failed allocation, escapes.
QString errorOf(const QByteArray& bytes)
{
    try {
        PlyPointCloudLoader::fromBytes(bytes);
    } catch (const PlyFormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// A cloud to write in any layout: coordinates as doubles (written as float or double), colour
// bytes, and the non-finite and tied values a reader must handle.
struct CloudPoint {
    double xyz[3];
    unsigned char rgb[3];
};

// A double as the reader stores it: beyond the float range an infinity.
float asFloat(double v)
{
    // The range is checked first because converting an out-of-range double to float is undefined
    // in C++. A NaN fails this comparison and stays a NaN through the plain conversion.
    if (std::fabs(v) > double(std::numeric_limits<float>::max())) {
        return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return float(v);
}

// The seed depends on the count alone, so a given n yields the same points on each run. The steps
// below overwrite one another, so their order decides which awkward value a point ends up with.
std::vector<CloudPoint> awkwardCloud(int n)
{
    std::mt19937 random(20261217u + unsigned(n));
    std::uniform_real_distribution<double> spread(-50.0, 50.0);
    std::vector<CloudPoint> points(static_cast<size_t>(n));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        CloudPoint& p = points[size_t(i)];
        for (double& v : p.xyz) {
            v = spread(random);
        }
        // y at most 0 and z at least 0, with signed zeros in runs of four: the box ties at zero and
        // the first zero must stay, so it alone has the other sign.
        p.xyz[1] = -std::fabs(p.xyz[1]);
        p.xyz[2] = std::fabs(p.xyz[2]);
        // Point 4 gets y = -0.0 and z = +0.0; points 5 to 7, 12 to 15 and so on get the reverse.
        // The two zeros compare equal, so only a bitwise check notices when a later one has
        // replaced the first.
        if (i % 8 >= 4) {
            p.xyz[1] = i == 4 ? -0.0 : 0.0;
            p.xyz[2] = i == 4 ? 0.0 : -0.0;
        }
        // With an odd count the first and the last record are dropped, with an even one kept.
        if (i % 97 == 53 || (i == 0 && n % 2 == 1)) {
            p.xyz[1] = nan;
        }
        // With n = 1 this rule and the one above hit the same point, which leaves a file with a
        // record but an empty cloud.
        if (i % 89 == 3 || (i == n - 1 && n % 2 == 1)) {
            p.xyz[i % 3] = (i % 2) ? inf : -inf;
        }
        // A double beyond the float range becomes an infinity and is dropped too.
        if (i % 211 == 100) {
            p.xyz[0] = 1e300;
        }
        for (int c = 0; c < 3; ++c) {
            p.rgb[c] = static_cast<unsigned char>(random());
        }
    }
    // Runs last, so it can turn a dropped point into a kept one. For n = 6, point 3 was given an
    // infinite x above and gets 1e20 here, so all six points are kept.
    if (n > 4) {
        // Finite, but their squared distances overflow a float: in the cloud, the box and the sphere.
        points[size_t(n / 2)].xyz[0] = 1e20;
        points[size_t(n / 3)].xyz[0] = -1e20;
    }
    return points;
}

// The file for `properties` (type and name per line), values taken from the cloud by name;
// other properties get filler bytes.
QByteArray cloudFile(const std::vector<CloudPoint>& points, const QList<QPair<QByteArray, QByteArray>>& properties)
{
    // The header and the field list are built in one pass over the properties, so the record bytes
    // written below follow the declared order.
    QByteArray head = "element vertex " + QByteArray::number(qsizetype(points.size())) + "\n";
    // Per property: what to write (0..2 a coordinate, 3..5 a colour byte, -1 filler) and its size.
    std::vector<std::pair<int, int>> fields;
    const QByteArrayList names{"x", "y", "z", "red", "green", "blue"};
    qsizetype recordSize = 0;
    for (const auto& [type, name] : properties) {
        head += "property " + type + " " + name + "\n";
        // Types other than double and float count as one byte, so a layout may use just those two
        // and one-byte types such as uchar.
        const int size = type == "double" ? 8 : type == "float" ? 4 : 1;
        // indexOf() gives 0 to 5 for the names listed above and -1 for names such as nx or alpha.
        fields.emplace_back(int(names.indexOf(name)), size);
        recordSize += size;
    }
    // Filled in advance, so the filler properties need no write below, just the step over their
    // size.
    QByteArray data(recordSize * qsizetype(points.size()), '\x7f');
    char* out = data.data();
    for (const CloudPoint& p : points) {
        for (const auto& [what, size] : fields) {
            // A coordinate must be declared float or double: the branch after this one writes four
            // bytes for whatever is not eight bytes wide.
            if (what >= 0 && what < 3 && size == 8) {
                std::memcpy(out, &p.xyz[what], 8);
            } else if (what >= 0 && what < 3) {
                const float f = asFloat(p.xyz[what]);
                // Copied bytewise because fields need not be aligned: with float xyz and rgb a
                // record is 15 bytes, so the second one starts at offset 15.
                std::memcpy(out, &f, 4);
            } else if (what >= 3) {
                *out = char(p.rgb[what - 3]);
            }
            out += size;
        }
    }
    return ply(head.constData(), data);
}

// Unlike ==, this tells -0.0 from 0.0 and accepts two NaNs with the same bits.
bool sameBits(float a, float b)
{
    return std::bit_cast<quint32>(a) == std::bit_cast<quint32>(b);
}

bool sameBits(QVector3D a, QVector3D b)
{
    return sameBits(a.x(), b.x()) && sameBits(a.y(), b.y()) && sameBits(a.z(), b.z());
}

bool sameBits(const FloatArray& a, const FloatArray& b)
{
    // The empty case is settled before memcmp, which must not be given the null pointer an empty
    // array may hold.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

using PropertyList = QList<QPair<QByteArray, QByteArray>>;

// The sphere holds every kept point, measured in double, and is no larger than it needs to be.
bool sphereHoldsEvery(const PointBounds& bounds, const float* points, size_t count)
{
    // Works in double, where the squares of both the largest and the smallest float differences
    // still fit. In float the former would overflow and the latter vanish.
    const double r = bounds.boundingSphereRadius;
    if (!std::isfinite(r) || r < 0) {
        qWarning("radius %g", r);
        return false;
    }
    double farthest = 0;
    for (size_t i = 0; i < count; ++i) {
        double sq = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = double(points[3 * i + size_t(k)]) - double(bounds.boundingSphereCenter[k]);
            sq += d * d;
        }
        farthest = std::max(farthest, std::sqrt(sq));
    }
    // The radius may exceed the farthest distance by one part in 100,000: for 10, values from 10
    // to 10.0001 pass. When all points sit on the centre, it must be exactly 0.
    if (farthest > r || r > farthest * (1 + 1e-5)) {
        // The caller sees just true or false, so the numbers behind a refusal are logged here.
        qWarning("farthest point %.9g, radius %.9g", farthest, r);
        return false;
    }
    return true;
}

// Positions hold three floats per point, hence the division.
bool sphereHoldsEvery(const PointGeometry& g)
{
    return sphereHoldsEvery(g, g.positions.data(), g.positions.size() / 3);
}

// The fixed messages that otherFailures() must not meet: an error outside this list needs a text
// of its own.
const QStringList kTableMessages{
    QStringLiteral("PLY header 不完整"),
    QStringLiteral("PLY property 出现在 element 之前"),
    QStringLiteral("当前点云视图不支持 list property"),
    QStringLiteral("PLY header 缺少 format"),
    QStringLiteral("PLY 缺少 vertex 元素"),
    QStringLiteral("仅支持 binary_little_endian PLY 点云"),
};

}  // namespace

class TestPlyLoader : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs headerErrors() once per row added here; the column names must match those
    // fetched there. Several rows hold two errors at once and so fix which one is reported first.
    void headerErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const QByteArray& bytes, const char* message) {
            QTest::newRow(name) << bytes << QString::fromUtf8(message);
        };
        row("no header end", "ply\nformat binary_little_endian 1.0\nelement vertex 0\n", "PLY header 不完整");
        // Only the end of the header is strict about this: end_header must be followed directly by
        // a newline. Carriage returns between earlier lines are accepted, as a row in
        // variants_data() shows.
        row("crlf header", "ply\r\nformat binary_little_endian 1.0\r\nelement vertex 0\r\nproperty float x\r\nend_header\r\n",
            "PLY header 不完整");
        row("end_header without newline", "ply\nformat binary_little_endian 1.0\nelement vertex 0\nend_header", "PLY header 不完整");
        row("property first", "ply\nproperty float x\nelement vertex 0\nend_header\n", "PLY property 出现在 element 之前");
        // The misplaced property wins over the missing format, so it is reported while lines are
        // read, before the header is judged as a whole.
        row("property before element and no format", "ply\nproperty float x\nend_header\n", "PLY property 出现在 element 之前");
        row("list on face", ply("element vertex 0\nproperty float x\nelement face 0\nproperty list uchar int vertex_indices\n"),
            "当前点云视图不支持 list property");
        row("list on vertex", ply("element vertex 1\nproperty list uchar float x\n"), "当前点云视图不支持 list property");
        row("no format", "ply\nelement vertex 0\nproperty float x\nend_header\n", "PLY header 缺少 format");
        // Here the missing format is reported ahead of the missing vertex element.
        row("no format and no vertex", "ply\nelement face 0\nend_header\n", "PLY header 缺少 format");
        row("no vertex", ply("element face 0\nproperty int a\n"), "PLY 缺少 vertex 元素");
        // Element names are matched whole: "vertices" does not pass for "vertex".
        row("vertices only by a near name", ply("element vertices 1\nproperty float x\n", Record().f(1).bytes()), "PLY 缺少 vertex 元素");
        // The missing vertex element is reported ahead of the unsupported encoding.
        row("ascii without vertex", "ply\nformat ascii 1.0\nelement face 0\nend_header\n", "PLY 缺少 vertex 元素");
        row("ascii", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1.0\n", "仅支持 binary_little_endian PLY 点云");
        row("big endian", "ply\nformat binary_big_endian 1.0\nelement vertex 0\nend_header\n", "仅支持 binary_little_endian PLY 点云");
        row("unsupported type", ply("element vertex 1\nproperty float x\nproperty int64 t\n", Record().f(1).pad(8).bytes()),
            "暂不支持的 PLY 属性类型: int64");
        // Five records are declared and none supplied, yet the message names the type: types are
        // checked before the amount of data.
        row("unsupported before truncation", ply("element vertex 5\nproperty half x\n"), "暂不支持的 PLY 属性类型: half");
        // Records that cannot place a point: refused, however many there are.
        const char* noCoordinates = "PLY vertex 元素缺少 x、y、z 坐标属性";
        // The count is exactly the permitted maximum, so the missing coordinates are what gets
        // reported and not the number of points.
        row("vertex without properties", ply("element vertex 50000000\n", QByteArray(50, '\0')), noCoordinates);
        row("normals only", ply("element vertex 1\nproperty float nx\nproperty float ny\n", Record().f(0).f(1).bytes()),
            noCoordinates);
        // The names are right but the types are not: one-byte properties do not count as
        // coordinates.
        row("coordinates as bytes", ply("element vertex 1\nproperty uchar x\nproperty uchar y\nproperty uchar z\n",
                                        Record().u8(1).u8(2).u8(3).bytes()),
            noCoordinates);
        // Refused before the data is looked at: a file within the size cap cannot ask for more.
        row("more points than the bound",
            ply("element vertex 50000001\nproperty float x\nproperty float y\nproperty float z\n"),
            "点云点数过多: 50000001 个（最多 50000000 个）");
    }
    void headerErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(errorOf(bytes), message);
    }

    // Failures that the table does not name still end the load, with a message of their own.
    void otherFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Bytes outside ASCII are refused even inside a comment line.
        QTest::newRow("non-ascii header") << QByteArray("ply\nformat binary_little_endian 1.0\ncomment caf\xc3\xa9\nelement vertex 0\nend_header\n");
        QTest::newRow("missing count") << ply("element vertex\n");
        QTest::newRow("missing property name") << ply("element vertex 1\nproperty float\n");
        QTest::newRow("missing format word") << QByteArray("ply\nformat\nelement vertex 0\nend_header\n");
        QTest::newRow("count not a number") << ply("element vertex many\n");
        QTest::newRow("negative count") << ply("element vertex -1\n");
        // Twenty digits, above what a 64-bit integer holds (about 1.8e19), so parsing the count
        // already has to fail.
        QTest::newRow("count overflows") << ply("element vertex 99999999999999999999\n");
        // Two records of 12 bytes need 24; five floats supply 20.
        QTest::newRow("truncated data") << ply("element vertex 2\nproperty float x\nproperty float y\nproperty float z\n",
                                               Record().f(1).f(2).f(3).f(4).f(5).bytes());
        // Four bytes stand against 10^15 declared records. It must end in a PlyFormatError, since
        // errorOf() would let a failed allocation through.
        QTest::newRow("huge count") << ply("element vertex 1000000000000000\nproperty float x\n", Record().f(1).bytes());
        // The count is the largest signed 64-bit value, so it parses, but multiplied by 8 bytes it
        // no longer fits.
        QTest::newRow("count times size overflows") << ply("element vertex 9223372036854775807\nproperty double x\n");
        // A record without properties is 0 bytes long, so any count needs 0 bytes and a check of
        // the data size alone would accept it.
        QTest::newRow("records without properties") << ply("element vertex 4000000000000\n", QByteArray(8, '\0'));
    }
    void otherFailures()
    {
        QFETCH(QByteArray, bytes);
        const QString message = errorOf(bytes);
        QVERIFY(message != QStringLiteral("<no error>"));
        QVERIFY2(!kTableMessages.contains(message), qPrintable(message));
        QVERIFY(!message.isEmpty());
    }

    void readsPositionsAndColours()
    {
        // Each record is six floats and four bytes, 28 in all. The normals and the alpha byte 9
        // must not turn up in the result, nor may the text at the end.
        const QByteArray data = Record().f(1).f(2).f(3).f(0).f(0).f(1).u8(255).u8(0).u8(51).u8(9)
                                    .f(-1).f(0.5f).f(-3).f(0).f(1).f(0).u8(0).u8(102).u8(255).u8(9)
                                    .bytes() + "trailing bytes are ignored";
        const auto cloud = PlyPointCloudLoader::fromBytes(ply(
            "comment made by a test\nobj_info nothing\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
            "property float nx\nproperty float ny\nproperty float nz\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n",
            data));
        QVERIFY(cloud.hasColors);
        const auto& g = cloud.geometry;
        QVERIFY(g.hasColorAttribute);
        QCOMPARE(g.pointCount(), 2);
        QCOMPARE(plain(g.positions), (std::vector<float>{1, 2, 3, -1, 0.5f, -3}));
        // Colour bytes are divided by 255: 51 becomes 0.2 and 102 becomes 0.4.
        QCOMPARE(plain(g.colors), (std::vector<float>{1, 0, 51 / 255.0f, 0, 102 / 255.0f, 1}));
        QCOMPARE(g.boundingBoxMin, QVector3D(-1, 0.5f, -3));
        QCOMPARE(g.boundingBoxMax, QVector3D(1, 2, 3));
        // The middle of the box: (-1 + 1) / 2, (0.5 + 2) / 2 and (-3 + 3) / 2.
        QCOMPARE(g.boundingSphereCenter, QVector3D(0, 1.25f, 0));
        QVERIFY(sphereHoldsEvery(g));
        // Both points lie 1, 0.75 and 3 from the centre along the axes, so the radius is the root
        // of 10.5625, which is 3.25.
        QVERIFY(std::abs(g.boundingSphereRadius - std::sqrt(1 + 0.75 * 0.75 + 9)) < 1e-5);
    }

    // Large clouds are read in two halves at once: every value and the bounds must be those of
    // a plain reading in record order, non-finite points and signed zeros included.
    void largeCloudsAsReadInOrder_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<bool>("doubles");
        QTest::addColumn<bool>("colors");
        QTest::newRow("floats, normals, colours") << QByteArray("property float x\nproperty float y\nproperty float z\n"
                                                                 "property float nx\nproperty uchar red\nproperty uchar green\n"
                                                                 "property uchar blue\n")
                                                  << false << true;
        QTest::newRow("doubles, no colours") << QByteArray("property double x\nproperty double y\nproperty double z\n")
                                             << true << false;
    }
    void largeCloudsAsReadInOrder()
    {
        // The expected arrays are filled in the same loop that writes the file, in record order,
        // so they serve as the plain reading to compare with.
        QFETCH(QByteArray, properties);
        QFETCH(bool, doubles);
        QFETCH(bool, colors);
        constexpr int n = 300'001;
        std::vector<float> positions;
        std::vector<float> expectedColors;
        Record data;
        for (int i = 0; i < n; ++i) {
            // z is a zero throughout, -0.0 for even and +0.0 for odd records, so the sign in the
            // box depends on which record is taken first. The first record has -0.0.
            float p[3] = {float(i % 977) * 0.5f - 100.0f, -float(i % 313), (i % 2) ? 0.0f : -0.0f};
            // Left out of the cloud, in both halves.
            const bool finite = i % 1000 != 7;
            if (!finite) {
                p[1] = std::numeric_limits<float>::quiet_NaN();
            }
            if (i == n - 1) {
                p[0] = 1e6f;  // the far point sits in the second half
            }
            for (float v : p) {
                if (finite) {
                    positions.push_back(v);
                }
                // A float survives the way to double and back unchanged, so both layouts share the
                // same expected positions.
                doubles ? data.d(double(v)) : data.f(v);
            }
            if (colors) {
                // Fills the nx property, which stands between the coordinates and the colours in
                // the coloured layout.
                data.f(0);
                for (int c = 0; c < 3; ++c) {
                    // Gives the three channels different values: record 100 has 300, 400 and 500,
                    // cut to 44, 144 and 244. A swapped channel or a shifted record therefore
                    // shows.
                    const int byte = (i * (c + 3)) & 0xff;
                    data.u8(byte);
                    // The colour has to be left out together with its position, or all later
                    // colours would belong to the wrong points.
                    if (finite) {
                        expectedColors.push_back(float(byte) / 255.0f);
                    }
                }
            }
        }
        const QByteArray head = "element vertex " + QByteArray::number(n) + "\n" + properties;
        const auto cloud = PlyPointCloudLoader::fromBytes(ply(head.constData(), data.bytes()));
        const PointGeometry& g = cloud.geometry;
        QCOMPARE(g.positions.size(), positions.size());
        // Compares bytes, so a zero of the wrong sign fails here; the size check above keeps the
        // read within both arrays.
        QVERIFY(std::memcmp(g.positions.data(), positions.data(), positions.size() * sizeof(float)) == 0);
        QCOMPARE(plain(g.colors), expectedColors);
        // Bounds computed again on a copy, over the finished positions, are the reference for
        // those found while reading.
        PointGeometry inOrder = g;
        inOrder.computeBounds();
        QCOMPARE(g.boundingBoxEmpty, false);
        QCOMPARE(g.boundingBoxMin, inOrder.boundingBoxMin);
        QCOMPARE(g.boundingBoxMax, inOrder.boundingBoxMax);
        // QCOMPARE takes -0.0 and 0.0 as equal, so the signs are checked separately.
        QCOMPARE(std::signbit(g.boundingBoxMax.z()), std::signbit(inOrder.boundingBoxMax.z()));
        QCOMPARE(std::signbit(g.boundingBoxMin.z()), std::signbit(inOrder.boundingBoxMin.z()));
        QCOMPARE(g.boundingSphereRadius, inOrder.boundingSphereRadius);
        QCOMPARE(g.boundingBoxMax.x(), 1e6f);
    }

    // Common layouts are read by loops made for them: each must give, bit for bit, what the
    // general reading gives for the same points with x, y and z in another order, and what a
    // plain reading in record order gives for the box and the sphere.
    void layoutsReadAsTheGeneralPath_data()
    {
        QTest::addColumn<PropertyList>("layout");
        QTest::addColumn<PropertyList>("general");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("sortedByX");
        // Both layouts of a pair have the same properties and types and differ just in the order
        // of x, y and z, so the same cloud must give the same arrays.
        const PropertyList floats{{"float", "x"}, {"float", "y"}, {"float", "z"}};
        const PropertyList floatsShuffled{{"float", "z"}, {"float", "x"}, {"float", "y"}};
        const PropertyList doubles{{"double", "x"}, {"double", "y"}, {"double", "z"}};
        const PropertyList doublesShuffled{{"double", "y"}, {"double", "z"}, {"double", "x"}};
        const PropertyList rgb{{"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}};
        const PropertyList normals{{"float", "nx"}, {"float", "ny"}, {"float", "nz"}};
        const PropertyList alpha{{"uchar", "alpha"}};
        // Green comes first, and a float stands between it and red, so neither order nor adjacency
        // of the colour bytes can be taken for granted.
        const PropertyList scatteredColours{{"uchar", "green"}, {"float", "nx"}, {"uchar", "red"}, {"uchar", "blue"}};
        const struct {
            const char* name;
            PropertyList layout;
            PropertyList general;
        } layouts[] = {
            {"float xyz", floats, floatsShuffled},
            {"float xyz, normals, rgb", floats + normals + rgb, floatsShuffled + normals + rgb},
            {"rgb, alpha, float xyz", rgb + alpha + floats, rgb + alpha + floatsShuffled},
            {"float xyz, rgb apart", floats + scatteredColours, floatsShuffled + scatteredColours},
            {"double xyz", doubles, doublesShuffled},
            {"double xyz, rgb", doubles + rgb, doublesShuffled + rgb},
        };
        // A few records, some blocks and a tail, and a cloud read in two halves (above 2^17).
        for (const int n : {1, 6, 1030, 1031, 150'001}) {
            // The parity of n matters: awkwardCloud() drops the first and last records for odd
            // counts. Thus n = 1 gives an empty cloud and n = 6 keeps all its points.
            for (const auto& l : layouts) {
                QTest::addRow("%s, %d points", l.name, n) << l.layout << l.general << n << false;
            }
        }
        // Points in runs along x, as a scan writes them: the sphere's pass can skip most runs.
        for (const auto& l : layouts) {
            QTest::addRow("%s, sorted along x", l.name) << l.layout << l.general << 5001 << true;
        }
    }
    void layoutsReadAsTheGeneralPath()
    {
        QFETCH(PropertyList, layout);
        QFETCH(PropertyList, general);
        QFETCH(int, points);
        QFETCH(bool, sortedByX);
        std::vector<CloudPoint> cloud = awkwardCloud(points);
        if (sortedByX) {
            // Sorting by x is valid because awkwardCloud() puts NaN into y alone. A NaN in the
            // compared key would break the ordering that std::sort requires; infinities are fine.
            std::sort(cloud.begin(), cloud.end(), [](const CloudPoint& a, const CloudPoint& b) { return a.xyz[0] < b.xyz[0]; });
        }
        const auto fast = PlyPointCloudLoader::fromBytes(cloudFile(cloud, layout));
        const auto plainRead = PlyPointCloudLoader::fromBytes(cloudFile(cloud, general));
        const PointGeometry& a = fast.geometry;
        const PointGeometry& b = plainRead.geometry;
        QCOMPARE(fast.hasColors, plainRead.hasColors);
        // The bounds are compared further down, after an independent pass has worked out what they
        // should be.
        QVERIFY(sameBits(a.positions, b.positions));
        QVERIFY(sameBits(a.colors, b.colors));

        // The points kept, in record order, and their bounds as one plain pass finds them.
        std::vector<float> kept;
        for (const CloudPoint& p : cloud) {
            float v[3];
            for (int k = 0; k < 3; ++k) {
                // Narrowed before the finite test: 1e300 is finite as a double but infinite as a
                // float, and it is the float that decides.
                v[k] = asFloat(p.xyz[k]);
            }
            if (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) {
                kept.insert(kept.end(), v, v + 3);
            }
        }
        QVERIFY(sameBits(a.positions, FloatArray(kept.begin(), kept.end())));
        QCOMPARE(a.boundingBoxEmpty, kept.empty());
        // Reached with n = 1, whose single point is dropped; there is then no first point to start
        // the box from.
        if (kept.empty()) {
            QCOMPARE(a.boundingSphereRadius, 0.0);
            return;
        }
        float lo[3] = {kept[0], kept[1], kept[2]};
        float hi[3] = {kept[0], kept[1], kept[2]};
        for (size_t i = 3; i < kept.size(); i += 3) {
            for (size_t k = 0; k < 3; ++k) {
                // Strict comparisons keep the value seen first on a tie, so between -0.0 and 0.0
                // the earlier one stays, which the bitwise checks below rely on.
                lo[k] = kept[i + k] < lo[k] ? kept[i + k] : lo[k];
                hi[k] = hi[k] < kept[i + k] ? kept[i + k] : hi[k];
            }
        }
        const QVector3D min(lo[0], lo[1], lo[2]);
        const QVector3D max(hi[0], hi[1], hi[2]);
        QVERIFY(sameBits(a.boundingBoxMin, min));
        QVERIFY(sameBits(a.boundingBoxMax, max));
        QVERIFY(sameBits(b.boundingBoxMin, min));
        QVERIFY(sameBits(b.boundingBoxMax, max));
        QVERIFY(sameBits(a.boundingSphereCenter, b.boundingSphereCenter));
        QCOMPARE(a.boundingSphereRadius, b.boundingSphereRadius);
        QVERIFY(sphereHoldsEvery(a));
    }

    // Framing goes by the sphere: it holds every finite point, also at the float range's ends
    // and where a cloud is so small that float squares underflow; the box stays as read.
    void sphereHoldsEveryFinitePoint_data()
    {
        // x, y, z of each point in turn.
        QTest::addColumn<std::vector<double>>("points");
        QTest::addColumn<bool>("doubles");
        constexpr double top = std::numeric_limits<float>::max();
        // The smallest positive float, about 1.4e-45; half of it cannot be stored as a float.
        constexpr double lowest = std::numeric_limits<float>::denorm_min();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        using Points = std::vector<double>;
        // The box is twice the float maximum wide, and the radius is about 5.9e38. Neither fits a
        // float, so width and radius have to be handled in double.
        QTest::newRow("float max and min") << Points{top, top, top, -top, -top, -top, 1, 1, 1} << false;
        // The sum of the x ends, 1.5 times the maximum, overflows a float although their middle is
        // an ordinary float.
        QTest::newRow("float max on one side") << Points{top, top, top, top / 2, top, 0, top, 1, top} << false;
        QTest::newRow("float max along one axis") << Points{top, 0, 0, -top, 0, 0, 0, 1, 0} << false;
        QTest::newRow("huge and tiny") << Points{1e30, 0, 0, -1e30, 1e-30, 0, 1e-30, 1e-30, 1e-30, 0, 0, 0} << false;
        // The square of 2e19 is 4e38, just above the float maximum of about 3.4e38, while the
        // box's width of 4e19 fits easily.
        QTest::newRow("squares overflow, box does not") << Points{2e19, -2e19, 0, -2e19, 2e19, 3} << false;
        // A square of 1e-25 is 1e-50, which is 0 as a float: a radius computed that way would
        // collapse and leave points outside.
        QTest::newRow("a few 1e-25 across") << Points{1e-25, 0, 0, -1e-25, 2e-25, 0, 0, 0, 3e-25} << false;
        // The middle of 0 and the smallest float has to be rounded to one side, so the radius must
        // be measured from the centre as stored, not from the exact middle.
        QTest::newRow("subnormal spread") << Points{0, 0, 0, lowest, 0, 0, 0, 3 * lowest, 0} << false;
        // The farthest distance is 0, so sphereHoldsEvery() accepts a radius of exactly 0 and
        // nothing else.
        QTest::newRow("one point") << Points{5, -7, 1e38} << false;
        QTest::newRow("one point at float max") << Points{top, -top, top} << false;
        // Three of the six points are kept: the two ends on x and (0, 2, 0).
        QTest::newRow("non-finite points skipped")
            << Points{nan, 0, 0, top, 0, 0, 0, inf, 0, -top, 0, 0, 0, 0, -inf, 0, 2, 0} << false;
        // 1e300 and -1e39 lie beyond the float range and are dropped as infinities, while the
        // float maximum itself survives.
        QTest::newRow("doubles at the float range's ends")
            << Points{top, 0, 0, -top, 0, 1, 1e300, 0, 0, 0, -1e39, 0, 0.5, 0.5, 0.5} << true;
        QTest::newRow("ordinary") << Points{0.1, 0.2, 0.3, -0.4, 0.05, 0.6, 0.25, -0.3, 0} << false;
        // Read in parts on two threads, the sphere's pass by blocks.
        Points large;
        std::mt19937 random(38);
        std::uniform_real_distribution<double> u(-1, 1);
        // Three values for each of 150,001 points, above the 2^17 (131,072) from which a cloud is
        // read in two halves.
        for (int i = 0; i < 3 * 150'001; ++i) {
            large.push_back(u(random));
        }
        QTest::newRow("large, random") << large << false;
        Points ends = large;
        // Offsets are in values, three per point. Points 70,000 and 140,000 lie on either side of
        // the middle, so the extremes come from different halves.
        std::copy_n(Points{top, -top, 0}.begin(), 3, ends.begin() + 3 * 70'000);
        std::copy_n(Points{-top, top, top}.begin(), 3, ends.begin() + 3 * 140'000);
        QTest::newRow("large, ends of the range") << ends << false;
        // The rows already added hold copies, so scaling in place does not change them.
        for (double& v : large) {
            v *= 1e-25;
        }
        QTest::newRow("large, 1e-25 across") << large << false;
    }
    void sphereHoldsEveryFinitePoint()
    {
        QFETCH(std::vector<double>, points);
        QFETCH(bool, doubles);
        std::vector<CloudPoint> cloud;
        // Takes whole triples only; the colours are placeholders, as the file written below has no
        // colour properties.
        for (size_t i = 0; i + 2 < points.size(); i += 3) {
            cloud.push_back({{points[i], points[i + 1], points[i + 2]}, {0, 0, 0}});
        }
        const QByteArray type = doubles ? "double" : "float";
        const QByteArray bytes = cloudFile(cloud, {{type, "x"}, {type, "y"}, {type, "z"}});
        const PointGeometry g = PlyPointCloudLoader::fromBytes(bytes).geometry;
        // Without a kept point the sphere check would have nothing to measure.
        QVERIFY(g.pointCount() > 0);
        QVERIFY(sphereHoldsEvery(g));
        // The box is the one read; the centre lies within it.
        PointGeometry inOrder = g;
        inOrder.computeBounds();
        QVERIFY(sameBits(g.boundingBoxMin, inOrder.boundingBoxMin));
        QVERIFY(sameBits(g.boundingBoxMax, inOrder.boundingBoxMax));
        QVERIFY(sameBits(g.boundingSphereCenter, inOrder.boundingSphereCenter));
        QCOMPARE(g.boundingSphereRadius, inOrder.boundingSphereRadius);
        for (int k = 0; k < 3; ++k) {
            // Checked by itself because a centre that is rounded, or computed with an overflow,
            // could fall outside a very small or very large box.
            QVERIFY(g.boundingSphereCenter[k] >= g.boundingBoxMin[k] && g.boundingSphereCenter[k] <= g.boundingBoxMax[k]);
        }
        // The same read into kept arrays gives the same points and bounds.
        KeptPointArrays kept;
        // Seven stale values, not even a whole number of points: readInto() has to replace what is
        // there, not append to it.
        kept.positions.assign(7, 1.0f);
        PlyPointCloudLoader::readInto(bytes, kept);
        QVERIFY(sameBits(FloatArray(kept.positions.begin(), kept.positions.end()), g.positions));
        QVERIFY(sameBits(kept.bounds.boundingSphereCenter, g.boundingSphereCenter));
        QCOMPARE(kept.bounds.boundingSphereRadius, g.boundingSphereRadius);
    }

    // A view reads reload after reload into the same arrays and notes: each read gives what a
    // read into fresh arrays gives, whatever the read before it left there (more points or
    // fewer, the farthest point elsewhere, points left out).
    void keptArraysServeReadAfterRead()
    {
        std::mt19937 random(44);
        std::uniform_real_distribution<double> u(-1, 1);
        // Builds a file of n points within ±scale. farAt is the index of one far point, and with
        // nanEvery above 0 each record whose index is a multiple of it is dropped.
        const auto cloud = [&](int n, double scale, int farAt, int nanEvery) {
            std::vector<CloudPoint> points(size_t(n), CloudPoint{});
            for (int i = 0; i < n; ++i) {
                for (double& v : points[size_t(i)].xyz) {
                    v = u(random) * scale;
                }
                // The low byte of the index goes into red, so colours attached to the wrong record
                // show.
                points[size_t(i)].rgb[0] = static_cast<unsigned char>(i);
                if (nanEvery > 0 && i % nanEvery == 0) {
                    points[size_t(i)].xyz[1] = std::numeric_limits<double>::quiet_NaN();
                }
            }
            // Moves one point far outside the others and so sets the upper x of the box. farAt
            // must not be a multiple of nanEvery, or the point would be dropped; 124999 with 97
            // and 4 with 3 are not.
            points[size_t(farAt)].xyz[0] = 40 * scale;
            return cloudFile(points, {{"float", "x"}, {"float", "y"}, {"float", "z"}, {"float", "nx"},
                                      {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}});
        };
        // Counts go down, up, up again and then to nine, so the arrays meet both leftovers and
        // growth. In the last file records 0, 3 and 6 are dropped, which leaves six points.
        const QByteArray reads[] = {cloud(400'000, 1, 399'000, 0), cloud(150'001, 3, 7, 0), cloud(250'000, 2, 124'999, 97),
                                    cloud(420'000, 0.5, 210'000, 0), cloud(9, 1, 4, 3)};
        // Kept outside the loop on purpose: what one read leaves in it is the starting state of
        // the next.
        KeptPointArrays kept;
        for (const QByteArray& bytes : reads) {
            const LoadedPlyPointCloud fresh = PlyPointCloudLoader::fromBytes(bytes);
            PlyPointCloudLoader::readInto(bytes, kept);
            QVERIFY(sameBits(FloatArray(kept.positions.begin(), kept.positions.end()), fresh.geometry.positions));
            QVERIFY(sameBits(FloatArray(kept.colors.begin(), kept.colors.end()), fresh.geometry.colors));
            QVERIFY(sameBits(kept.bounds.boundingBoxMin, fresh.geometry.boundingBoxMin));
            QVERIFY(sameBits(kept.bounds.boundingBoxMax, fresh.geometry.boundingBoxMax));
            QVERIFY(sameBits(kept.bounds.boundingSphereCenter, fresh.geometry.boundingSphereCenter));
            QCOMPARE(kept.bounds.boundingSphereRadius, fresh.geometry.boundingSphereRadius);
            // A third route: the bounds recomputed from the fresh positions, so that an error
            // shared by both reads would still show.
            PointGeometry inOrder = fresh.geometry;
            inOrder.computeBounds();
            QCOMPARE(kept.bounds.boundingSphereRadius, inOrder.boundingSphereRadius);
        }
    }

    // The records a header declares must all be there, in every layout.
    void truncatedLayoutsRefused_data()
    {
        QTest::addColumn<PropertyList>("layout");
        QTest::newRow("float xyz") << PropertyList{{"float", "x"}, {"float", "y"}, {"float", "z"}};
        QTest::newRow("float xyz, rgb")
            << PropertyList{{"float", "x"}, {"float", "y"}, {"float", "z"}, {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}};
        QTest::newRow("double xyz") << PropertyList{{"double", "x"}, {"double", "y"}, {"double", "z"}};
        QTest::newRow("general") << PropertyList{{"float", "z"}, {"uchar", "red"}, {"float", "x"}};
    }
    void truncatedLayoutsRefused()
    {
        QFETCH(PropertyList, layout);
        for (const int n : {1, 9, 150'001}) {
            const QByteArray whole = cloudFile(awkwardCloud(n), layout);
            // The whole file has to load first, so the failure below is due to the missing byte
            // alone. This holds for n = 1 too, where the single point is dropped without an error.
            QCOMPARE(errorOf(whole), QStringLiteral("<no error>"));
            // One byte short is enough: nine float xyz records need 108 bytes, and 107 must be
            // refused.
            const QString message = errorOf(whole.left(whole.size() - 1));
            QVERIFY2(message.startsWith(QStringLiteral("PLY 顶点数据不完整")), qPrintable(message));
        }
    }

    void variants_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hasColors");
        QTest::addColumn<std::vector<float>>("positions");
        QTest::addColumn<std::vector<float>>("colors");
        // Also shows that float64 is read like double. 1e30 is large but within the float range,
        // so the point is kept.
        QTest::newRow("doubles rounded to float")
            << ply("element vertex 1\nproperty double x\nproperty float64 y\nproperty double z\n", Record().d(0.1).d(-2.5).d(1e30).bytes())
            << false << std::vector<float>{0.1f, -2.5f, 1e30f} << std::vector<float>{};
        // A point that cannot be placed is left out of the view, not only out of the bounds.
        QTest::newRow("non-finite points left out")
            << ply("element vertex 4\nproperty double x\nproperty float y\nproperty float z\nproperty uchar red\n"
                   "property uchar green\nproperty uchar blue\n",
                   Record().d(1e300).f(0).f(0).u8(1).u8(1).u8(1)
                       .d(1).f(2).f(3).u8(255).u8(0).u8(0)
                       .d(0).f(std::numeric_limits<float>::quiet_NaN()).f(0).u8(2).u8(2).u8(2)
                       .d(4).f(-std::numeric_limits<float>::infinity()).f(6).u8(3).u8(3).u8(3).bytes())
            << true << std::vector<float>{1, 2, 3} << std::vector<float>{1, 0, 0};
        // Leaving out all points is not an error: the result is an empty cloud with an empty box.
        QTest::newRow("only non-finite points")
            << ply("element vertex 2\nproperty float x\nproperty float y\nproperty float z\n",
                   Record().f(std::numeric_limits<float>::infinity()).f(0).f(0).f(0).f(0).f(std::numeric_limits<float>::quiet_NaN()).bytes())
            << false << std::vector<float>{} << std::vector<float>{};
        // A missing colour name means no colours at all. The coordinates that the file lacks are
        // read as 0.
        QTest::newRow("red and green only")
            << ply("element vertex 1\nproperty float x\nproperty uchar red\nproperty uchar green\n", Record().f(4).u8(1).u8(2).bytes())
            << false << std::vector<float>{4, 0, 0} << std::vector<float>{};
        // The three names are enough to report colours, but values that are not bytes are not used
        // and come out as 1.
        QTest::newRow("float colours count as absent")
            << ply("element vertex 1\nproperty float x\nproperty float red\nproperty float green\nproperty float blue\n",
                   Record().f(4).f(0).f(0).f(0).bytes())
            << true << std::vector<float>{4, 0, 0} << std::vector<float>{1, 1, 1};
        // Blue is two bytes wide, so it falls back to 1 while red and green are read. It still
        // takes up its space: z starts at byte 4.
        QTest::newRow("colours without a blue byte")
            << ply("element vertex 1\nproperty uchar red\nproperty uchar green\nproperty short blue\nproperty float z\n",
                   Record().u8(0).u8(255).pad(2).f(7).bytes())
            << true << std::vector<float>{0, 0, 7} << std::vector<float>{0, 1, 1};
        // The skipped properties take 1, 2 and 4 bytes and x one more, so y starts at byte 8. x
        // comes out as 0 and not 9, because a byte is not a coordinate type.
        QTest::newRow("skipped types and byte x")
            << ply("element vertex 1\nproperty char a\nproperty int16 b\nproperty uint c\nproperty uchar x\nproperty float y\n",
                   Record().pad(1).pad(2).pad(4).u8(9).f(5).bytes())
            << false << std::vector<float>{0, 5, 0} << std::vector<float>{};
        // With no records to read, the unknown type is not refused; with count 1 it is, as in
        // headerErrors_data(). The colours are reported from the names alone.
        QTest::newRow("zero count with unsupported type")
            << ply("element vertex 0\nproperty half x\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n")
            << true << std::vector<float>{} << std::vector<float>{};
        QTest::newRow("empty face element first")
            << ply("element face 0\nproperty list uchar int i\n" + QByteArray(), Record().bytes()) << false << std::vector<float>{}
            << std::vector<float>{};
        QTest::newRow("face element of count 0 before vertex")
            << ply("element face 0\nproperty int i\nelement vertex 1\nproperty float x\n", Record().f(3).bytes()) << false
            << std::vector<float>{3, 0, 0} << std::vector<float>{};
        // Vertex records are taken from the start of the data even when another element is
        // declared first: the 6 comes first here and four filler bytes follow.
        QTest::newRow("vertices read from face data")
            << ply("element face 1\nproperty int i\nelement vertex 1\nproperty float x\n", Record().f(6).pad(4).bytes()) << false
            << std::vector<float>{6, 0, 0} << std::vector<float>{};
        // Carriage returns separate lines, spaces and tabs separate words in any number, and the
        // opening ply line may be absent.
        QTest::newRow("carriage-return lines, no magic")
            << QByteArray("format binary_little_endian 1.0\relement   vertex\t1\r\n  property float z  \rend_header\n") + Record().f(2).bytes()
            << false << std::vector<float>{0, 0, 2} << std::vector<float>{};
        QTest::newRow("later format line wins")
            << QByteArray("ply\nformat ascii 1.0\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n")
                   + Record().f(1).bytes()
            << false << std::vector<float>{1, 0, 0} << std::vector<float>{};
    }
    void variants()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasColors);
        QFETCH(std::vector<float>, positions);
        QFETCH(std::vector<float>, colors);
        // This row expects a refusal, so its other columns are not used.
        if (QByteArray(QTest::currentDataTag()) == "empty face element first") {
            // A face element with a list is refused even at count 0.
            QCOMPARE(errorOf(bytes), QStringLiteral("当前点云视图不支持 list property"));
            return;
        }
        const auto cloud = PlyPointCloudLoader::fromBytes(bytes);
        QCOMPARE(cloud.hasColors, hasColors);
        QCOMPARE(cloud.geometry.hasColorAttribute, hasColors);
        QCOMPARE(plain(cloud.geometry.positions), positions);
        QCOMPARE(plain(cloud.geometry.colors), colors);
        if (positions.empty()) {
            QVERIFY(cloud.geometry.boundingBoxEmpty);
            QCOMPARE(cloud.geometry.boundingSphereRadius, 0.0);
        }
    }

    void fromFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("c.ply"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ply("element vertex 1\nproperty float x\nproperty float y\nproperty float z\n", Record().f(1).f(2).f(3).bytes()));
        f.close();
        std::optional<LoadedPlyPointCloud> cloud;
        QString error;
        // A coroutine that captures by reference, so cloud, error and the lambda itself must
        // outlive each call. The path is taken by value, which keeps a copy for as long as the
        // coroutine runs.
        const auto load = [&](QString file) -> QCoro::Task<void> {
            try {
                cloud = co_await PlyPointCloudLoader::fromFile(file);
            } catch (const PlyFormatError& e) {
                error = e.message();
            }
        };
        // Not awaited: the checks right below need the load to finish within the call, without a
        // turn of the event loop.
        load(path);
        QVERIFY(cloud);
        QCOMPARE(plain(cloud->geometry.positions), (std::vector<float>{1, 2, 3}));
        // Cleared so that the first result cannot be taken for one of the second load.
        cloud.reset();
        load(dir.filePath(QStringLiteral("no.ply")));
        QVERIFY(!cloud);
        // Only the start is compared, as more text may follow it.
        QVERIFY(error.startsWith(QStringLiteral("无法读取 PLY 文件")));
    }

    // What a reply may name besides a cloud: each is refused without reading it, so the page
    // neither hangs nor runs out of memory.
    void fromFileRefusesWhatIsNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("device") << QStringLiteral("device");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("over 256 MiB") << QStringLiteral("large");
    }
    void fromFileRefusesWhatIsNotARegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath(kind);
        if (kind == QLatin1String("device")) {
            // This device delivers zero bytes without end, so a reader that ran until the end of
            // the file would never finish.
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir.path()).mkdir(kind));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading normally blocks until someone opens it for writing, and
            // nobody does here.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ply("element vertex 1\nproperty float x\nproperty float y\nproperty float z\n", Record().f(1).f(2).f(3).bytes()));
            // The file begins with a valid cloud and is one byte over the cap, so its size is the
            // reason for the refusal.
            QVERIFY(f.resize(PlyPointCloudLoader::kMaxFileBytes + 1));  // sparse: no disk used
        }
        try {
            PlyPointCloudLoader::readFile(path);
            // Reached when the read succeeds, which is a failure for each of these kinds.
            QFAIL("read");
        } catch (const PlyFormatError& e) {
            // All four kinds share this one message, which differs from the one fromFile() expects
            // for a missing file.
            QCOMPARE(e.message(), QStringLiteral("不是可读取的点云文件"));
        }
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPlyLoader)
#include "test_ply_loader.moc"
