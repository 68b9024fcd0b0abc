#include "ply_point_cloud_loader.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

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
    // The declared records must be present before anything is allocated for them; an empty
    // record still counts one byte, so a count cannot outgrow the file.
    const qint64 available = bytes.size() - header.dataOffset;
    if (count > available / std::max<qint64>(recordSize, 1)) {
        throw PlyFormatError(QStringLiteral("PLY 顶点数据不完整: 需要 %1 个顶点").arg(count));
    }

    g.positions.resize(size_t(count) * 3);
    const char* data = bytes.data() + header.dataOffset;
    for (int axis = 0; axis < 3; ++axis) {
        if (!taken[axis]) {
            continue;  // absent: stays 0
        }
        const Field f = *taken[axis];
        const char* record = data + f.offset;
        float* out = g.positions.data() + axis;
        if (f.kind == Kind::float32) {
            for (qint64 i = 0; i < count; ++i, record += recordSize, out += 3) {
                std::memcpy(out, record, 4);
            }
        } else {
            for (qint64 i = 0; i < count; ++i, record += recordSize, out += 3) {
                double d;
                std::memcpy(&d, record, 8);
                *out = toFloat(d);
            }
        }
    }
    if (header.hasColors) {
        g.colors.assign(size_t(count) * 3, 1.0f);
        for (int channel = 0; channel < 3; ++channel) {
            if (!taken[3 + channel]) {
                continue;  // absent or not a byte: 255/255
            }
            const char* record = data + taken[3 + channel]->offset;
            float* out = g.colors.data() + channel;
            for (qint64 i = 0; i < count; ++i, record += recordSize, out += 3) {
                *out = float(static_cast<unsigned char>(*record)) / 255.0f;
            }
        }
    }
    g.computeBounds();
    return result;
}

QCoro::Task<LoadedPlyPointCloud> PlyPointCloudLoader::fromFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + file.errorString());
    }
    co_return fromBytes(bytes);
}

void PointGeometry::computeBounds()
{
    boundingBoxEmpty = true;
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
            lo[k] = boundingBoxEmpty ? v : std::min(lo[k], v);
            hi[k] = boundingBoxEmpty ? v : std::max(hi[k], v);
        }
        boundingBoxEmpty = false;
    }
    boundingBoxMin = QVector3D(lo[0], lo[1], lo[2]);
    boundingBoxMax = QVector3D(hi[0], hi[1], hi[2]);
    boundingSphereCenter = (boundingBoxMin + boundingBoxMax) / 2;
    const float c[3] = {boundingSphereCenter.x(), boundingSphereCenter.y(), boundingSphereCenter.z()};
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
