#include "ply_point_cloud_loader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace {

enum class Target { skip, x, y, z, red, green, blue };
enum class Kind { skip, float32, float64, uint8 };

struct Field {
    qsizetype offset;
    Kind kind;
    Target target;
};

// Size in bytes of a property type, 0 for a type outside the table.
int typeSize(const QString& type)
{
    static const struct {
        const char* name;
        int size;
    } table[] = {
        {"double", 8}, {"float64", 8}, {"float", 4},  {"float32", 4}, {"uchar", 1},  {"uint8", 1},
        {"char", 1},   {"int8", 1},    {"short", 2},  {"int16", 2},   {"ushort", 2}, {"uint16", 2},
        {"int", 4},    {"int32", 4},   {"uint", 4},   {"uint32", 4},
    };
    for (const auto& entry : table) {
        if (type == QLatin1String(entry.name)) {
            return entry.size;
        }
    }
    return 0;
}

Field fieldFor(const QString& name, const QString& type, qsizetype offset)
{
    const bool isFloat = type == QLatin1String("float") || type == QLatin1String("float32");
    const bool isDouble = type == QLatin1String("double") || type == QLatin1String("float64");
    const bool isByte = type == QLatin1String("uchar") || type == QLatin1String("uint8");
    if (isFloat || isDouble) {
        const Kind kind = isFloat ? Kind::float32 : Kind::float64;
        if (name == QLatin1String("x")) return {offset, kind, Target::x};
        if (name == QLatin1String("y")) return {offset, kind, Target::y};
        if (name == QLatin1String("z")) return {offset, kind, Target::z};
    }
    if (isByte) {
        if (name == QLatin1String("red")) return {offset, Kind::uint8, Target::red};
        if (name == QLatin1String("green")) return {offset, Kind::uint8, Target::green};
        if (name == QLatin1String("blue")) return {offset, Kind::uint8, Target::blue};
    }
    return {offset, Kind::skip, Target::skip};
}

// Doubles beyond the float range become infinities instead of an undefined conversion.
float toFloat(double v)
{
    if (v > double(std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    if (v < -double(std::numeric_limits<float>::max())) {
        return -std::numeric_limits<float>::infinity();
    }
    return float(v);
}

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

QString text(std::string_view s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string_view word(const std::vector<std::string_view>& w, size_t index, std::string_view line)
{
    if (index >= w.size()) {
        throw PlyFormatError(QStringLiteral("PLY header 行缺少字段: ") + text(line));
    }
    return w[index];
}

qint64 parseCount(std::string_view s)
{
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    qint64 value = -1;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value < 0) {
        throw PlyFormatError(QStringLiteral("PLY 元素数量无效: ") + text(s));
    }
    return value;
}

// Where one record's fields sit, fixed before the pass over the records.
struct Layout {
    qsizetype recordSize = 0;
    Kind kind[3] = {Kind::skip, Kind::skip, Kind::skip};
    qsizetype offset[3] = {0, 0, 0};
    bool colors = false;
    // A colour channel that is absent or not a byte reads as the table's last entry, 1.0.
    qsizetype colorOffset[3] = {-1, -1, -1};
    // x, y, z as consecutive floats: one 12-byte copy per record.
    bool packedFloats = false;
};

Layout layoutOf(const std::optional<Field> (&taken)[6], qsizetype recordSize, bool colors)
{
    Layout layout;
    layout.recordSize = recordSize;
    for (int axis = 0; axis < 3; ++axis) {
        if (taken[axis]) {
            layout.kind[axis] = taken[axis]->kind;
            layout.offset[axis] = taken[axis]->offset;
        }
    }
    layout.colors = colors;
    for (int channel = 0; colors && channel < 3; ++channel) {
        if (taken[3 + channel]) {
            layout.colorOffset[channel] = taken[3 + channel]->offset;
        }
    }
    layout.packedFloats = layout.kind[0] == Kind::float32 && layout.kind[1] == Kind::float32
                          && layout.kind[2] == Kind::float32 && layout.offset[1] == layout.offset[0] + 4
                          && layout.offset[2] == layout.offset[0] + 8;
    return layout;
}

// byte / 255 as single precision, exactly the division it replaces.
const std::array<float, 257>& colorTable()
{
    static const std::array<float, 257> table = [] {
        std::array<float, 257> t{};
        for (int i = 0; i < 256; ++i) {
            t[size_t(i)] = float(i) / 255.0f;
        }
        t[256] = 1.0f;
        return t;
    }();
    return table;
}

struct Box {
    bool empty = true;
    float lo[3] = {0, 0, 0};
    float hi[3] = {0, 0, 0};
    qint64 kept = 0;

    // False for a point with a non-finite coordinate, which is left out. Ties keep the earlier
    // value, as a single pass in record order would.
    bool add(const float* p)
    {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            lo[k] = empty ? p[k] : std::min(lo[k], p[k]);
            hi[k] = empty ? p[k] : std::max(hi[k], p[k]);
        }
        empty = false;
        ++kept;
        return true;
    }
    void merge(const Box& later)
    {
        kept += later.kept;
        if (later.empty) {
            return;
        }
        for (int k = 0; k < 3; ++k) {
            lo[k] = empty ? later.lo[k] : std::min(lo[k], later.lo[k]);
            hi[k] = empty ? later.hi[k] : std::max(hi[k], later.hi[k]);
        }
        empty = false;
    }
};

float readCoordinate(Kind kind, const char* at)
{
    if (kind == Kind::float32) {
        float f;
        std::memcpy(&f, at, 4);
        return f;
    }
    if (kind == Kind::float64) {
        double d;
        std::memcpy(&d, at, 8);
        return toFloat(d);
    }
    return 0.0f;  // absent
}

// Records [first, last) in one pass: positions, colours and the bounding box together. A point
// with a non-finite coordinate is not kept (the next one takes its place): the kept points sit
// packed from `first` on, `kept` of them.
Box readRecords(const Layout& layout, const char* data, qint64 first, qint64 last, PointGeometry& g)
{
    Box box;
    const std::array<float, 257>& table = colorTable();
    const char* record = data + first * layout.recordSize;
    float* position = g.positions.data() + first * 3;
    float* color = layout.colors ? g.colors.data() + first * 3 : nullptr;
    const qsizetype c0 = layout.colorOffset[0], c1 = layout.colorOffset[1], c2 = layout.colorOffset[2];
    const bool allColors = c0 >= 0 && c1 >= 0 && c2 >= 0;
    if (layout.packedFloats && (!color || allColors)) {
        const qsizetype at = layout.offset[0];
        for (qint64 i = first; i < last; ++i, record += layout.recordSize) {
            std::memcpy(position, record + at, 12);
            if (!box.add(position)) {
                continue;
            }
            position += 3;
            if (color) {
                color[0] = table[static_cast<unsigned char>(record[c0])];
                color[1] = table[static_cast<unsigned char>(record[c1])];
                color[2] = table[static_cast<unsigned char>(record[c2])];
                color += 3;
            }
        }
        return box;
    }
    for (qint64 i = first; i < last; ++i, record += layout.recordSize) {
        for (int axis = 0; axis < 3; ++axis) {
            position[axis] = readCoordinate(layout.kind[axis], record + layout.offset[axis]);
        }
        if (!box.add(position)) {
            continue;
        }
        position += 3;
        if (color) {
            for (int channel = 0; channel < 3; ++channel) {
                const qsizetype at = layout.colorOffset[channel];
                color[channel] = table[at >= 0 ? static_cast<unsigned char>(record[at]) : 256];
            }
            color += 3;
        }
    }
    return box;
}

}  // namespace

qsizetype PlyPointCloudLoader::_indexOf(QByteArrayView bytes, QByteArrayView pattern)
{
    if (pattern.isEmpty() || pattern.size() > bytes.size()) {
        return -1;
    }
    const std::string_view haystack(bytes.data(), size_t(bytes.size()));
    const auto at = haystack.find(std::string_view(pattern.data(), size_t(pattern.size())));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

PlyPointCloudLoader::ParsedHeader PlyPointCloudLoader::_parseHeader(QByteArrayView bytes)
{
    static constexpr QByteArrayView kEnd("end_header\n");
    const qsizetype end = _indexOf(bytes, kEnd);
    if (end < 0) {
        throw PlyFormatError(QStringLiteral("PLY header 不完整"));
    }
    ParsedHeader header;
    header.dataOffset = end + kEnd.size();
    const std::string_view head(bytes.data(), size_t(header.dataOffset));
    for (const char c : head) {
        if (static_cast<unsigned char>(c) > 127) {
            throw PlyFormatError(QStringLiteral("PLY header 含有非 ASCII 字节"));
        }
    }

    Element* current = nullptr;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t stop = head.find_first_of("\r\n", pos);
        if (stop == std::string_view::npos) stop = head.size();
        const std::string_view line = trim(head.substr(pos, stop - pos));
        pos = stop + (head.substr(stop, 2) == "\r\n" ? 2 : 1);
        if (line.empty() || line == "ply" || line == "end_header") {
            continue;
        }
        const auto w = words(line);
        if (w[0] == "format") {
            header.format = text(word(w, 1, line));
        } else if (w[0] == "element") {
            Element e;
            e.name = text(word(w, 1, line));
            e.count = parseCount(word(w, 2, line));
            header.elements.push_back(std::move(e));
            current = &header.elements.back();
        } else if (w[0] == "property") {
            if (!current) {
                throw PlyFormatError(QStringLiteral("PLY property 出现在 element 之前"));
            }
            if (word(w, 1, line) == "list") {
                throw PlyFormatError(QStringLiteral("当前点云视图不支持 list property"));
            }
            current->properties.push_back({text(word(w, 2, line)), text(w[1])});
        }
    }
    if (header.format.isEmpty()) {
        throw PlyFormatError(QStringLiteral("PLY header 缺少 format"));
    }
    const auto vertex = std::find_if(header.elements.begin(), header.elements.end(),
                                     [](const Element& e) { return e.name == QLatin1String("vertex"); });
    if (vertex == header.elements.end()) {
        throw PlyFormatError(QStringLiteral("PLY 缺少 vertex 元素"));
    }
    header.vertexIndex = vertex - header.elements.begin();
    bool red = false, green = false, blue = false;
    for (const Property& p : vertex->properties) {
        red = red || p.name == QLatin1String("red");
        green = green || p.name == QLatin1String("green");
        blue = blue || p.name == QLatin1String("blue");
    }
    header.hasColors = red && green && blue;
    return header;
}

LoadedPlyPointCloud PlyPointCloudLoader::fromBytes(QByteArrayView bytes)
{
    const ParsedHeader header = _parseHeader(bytes);
    if (header.format != QLatin1String("binary_little_endian")) {
        throw PlyFormatError(QStringLiteral("仅支持 binary_little_endian PLY 点云"));
    }
    const Element* vertex = &header.elements[size_t(header.vertexIndex)];
    LoadedPlyPointCloud result;
    result.hasColors = header.hasColors;
    PointGeometry& g = result.geometry;
    g.hasColorAttribute = header.hasColors;
    const qint64 count = vertex->count;
    if (count == 0) {
        g.computeBounds();
        return result;
    }

    // Only the last property of each name counts (a later one overwrites an earlier one), so
    // one slot per coordinate and colour channel is enough.
    std::optional<Field> taken[6];
    qsizetype recordSize = 0;
    for (const Property& p : vertex->properties) {
        const int size = typeSize(p.type);
        if (size == 0) {
            throw PlyFormatError(QStringLiteral("暂不支持的 PLY 属性类型: ") + p.type);
        }
        const Field f = fieldFor(p.name, p.type, recordSize);
        if (f.kind != Kind::skip) {
            taken[int(f.target) - 1] = f;
        }
        recordSize += size;
    }
    // Nothing to place a point by: not a point cloud, however many records it declares.
    if (!taken[int(Target::x) - 1] && !taken[int(Target::y) - 1] && !taken[int(Target::z) - 1]) {
        throw PlyFormatError(QStringLiteral("PLY vertex 元素缺少 x、y、z 坐标属性"));
    }
    if (count > kMaxPoints) {
        throw PlyFormatError(QStringLiteral("点云点数过多: %1 个（最多 %2 个）").arg(count).arg(kMaxPoints));
    }
    // The declared records must be present before anything is allocated for them; an empty
    // record still counts one byte, so a count cannot outgrow the file.
    const qint64 available = bytes.size() - header.dataOffset;
    if (count > available / std::max<qint64>(recordSize, 1)) {
        throw PlyFormatError(QStringLiteral("PLY 顶点数据不完整: 需要 %1 个顶点").arg(count));
    }

    g.positions.resize(size_t(count) * 3);
    if (header.hasColors) {
        g.colors.resize(size_t(count) * 3);
    }
    const Layout layout = layoutOf(taken, recordSize, header.hasColors);
    const char* data = bytes.data() + header.dataOffset;
    // Large clouds in two halves at once; each half keeps its own box, merged in record order.
    constexpr qint64 kSplitAbove = 1 << 17;
    Box box;
    if (count > kSplitAbove) {
        const qint64 half = count / 2;
        Box second;
        std::thread helper([&] { second = readRecords(layout, data, half, count, g); });
        box = readRecords(layout, data, 0, half, g);
        helper.join();
        // The second half's points follow the first half's directly.
        if (box.kept < half && second.kept > 0) {
            std::memmove(g.positions.data() + box.kept * 3, g.positions.data() + half * 3,
                         size_t(second.kept) * 3 * sizeof(float));
            if (header.hasColors) {
                std::memmove(g.colors.data() + box.kept * 3, g.colors.data() + half * 3,
                             size_t(second.kept) * 3 * sizeof(float));
            }
        }
        box.merge(second);
    } else {
        box = readRecords(layout, data, 0, count, g);
    }
    if (box.kept < count) {
        g.positions.resize(size_t(box.kept) * 3);
        if (header.hasColors) {
            g.colors.resize(size_t(box.kept) * 3);
        }
    }
    g.setBounds(box.empty, QVector3D(box.lo[0], box.lo[1], box.lo[2]), QVector3D(box.hi[0], box.hi[1], box.hi[2]));
    return result;
}

LoadedPlyPointCloud PlyPointCloudLoader::readFile(const QString& path)
{
    // Non-blocking, so that a FIFO named by a reply cannot hang the open; only a regular file of
    // bounded size is read (a device such as /dev/zero never ends).
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + file.errorString());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) {
        throw PlyFormatError(QStringLiteral("不是可读取的点云文件"));
    }
    const QByteArray bytes = file.read(qint64(info.st_size));
    if (file.error() != QFileDevice::NoError) {
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + file.errorString());
    }
    return fromBytes(bytes);
}

QCoro::Task<LoadedPlyPointCloud> PlyPointCloudLoader::fromFile(QString path)
{
    co_return readFile(path);
}

namespace ply_memory {
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

void* allocate(size_t bytes)
{
    if (bytes < kHugePage) {
        return ::operator new(bytes);
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (!block) {
        throw std::bad_alloc();
    }
    // Advice only: without transparent huge pages the block works the same.
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void release(void* block, size_t bytes)
{
    if (bytes < kHugePage) {
        ::operator delete(block);
    } else {
        std::free(block);
    }
}
}  // namespace ply_memory

void PointGeometry::computeBounds()
{
    bool empty = true;
    float lo[3] = {0, 0, 0};
    float hi[3] = {0, 0, 0};
    const size_t n = positions.size() / 3 * 3;
    const float* p = positions.data();
    for (size_t i = 0; i < n; i += 3) {
        if (!std::isfinite(p[i]) || !std::isfinite(p[i + 1]) || !std::isfinite(p[i + 2])) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const float v = p[i + size_t(k)];
            lo[k] = empty ? v : std::min(lo[k], v);
            hi[k] = empty ? v : std::max(hi[k], v);
        }
        empty = false;
    }
    setBounds(empty, QVector3D(lo[0], lo[1], lo[2]), QVector3D(hi[0], hi[1], hi[2]));
}

void PointGeometry::setBounds(bool empty, QVector3D min, QVector3D max)
{
    boundingBoxEmpty = empty;
    boundingBoxMin = min;
    boundingBoxMax = max;
    boundingSphereCenter = (boundingBoxMin + boundingBoxMax) / 2;
    const float c[3] = {boundingSphereCenter.x(), boundingSphereCenter.y(), boundingSphereCenter.z()};
    const size_t n = positions.size() / 3 * 3;
    const float* p = positions.data();
    float maxSq = 0;
    for (size_t i = 0; !boundingBoxEmpty && i < n; i += 3) {
        const float dx = p[i] - c[0];
        const float dy = p[i + 1] - c[1];
        const float dz = p[i + 2] - c[2];
        const float sq = dx * dx + dy * dy + dz * dz;
        if (std::isfinite(sq)) {
            maxSq = std::max(maxSq, sq);
        }
    }
    boundingSphereRadius = std::sqrt(maxSq);
}
