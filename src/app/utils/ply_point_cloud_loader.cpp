#include "ply_point_cloud_loader.h"

#include "utils/bounded_file.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <exception>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ply_notes {
// Points [begin, end) of the result and their box (fourth lanes unused), noted while reading:
// lets the sphere's pass skip blocks that cannot hold the farthest point.
struct PointBlock {
    qint64 begin = 0;
    qint64 end = 0;
    alignas(16) float lo[4];
    alignas(16) float hi[4];
};
}  // namespace ply_notes

struct PlyReadScratch {
    std::vector<ply_notes::PointBlock> blocks;
};

void PlyReadScratchDeleter::operator()(PlyReadScratch* scratch) const
{
    delete scratch;
}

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
    // x, y, z as consecutive floats (or doubles), and either no colours or all three as bytes:
    // read by a loop made for that layout.
    bool packedFloats = false;
    bool packedDoubles = false;
    // red, green and blue as consecutive bytes.
    bool rgbRun = false;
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
    const bool colorBytes = !colors
                            || (layout.colorOffset[0] >= 0 && layout.colorOffset[1] >= 0 && layout.colorOffset[2] >= 0);
    const auto packed = [&](Kind kind, qsizetype size) {
        return colorBytes && layout.kind[0] == kind && layout.kind[1] == kind && layout.kind[2] == kind
               && layout.offset[1] == layout.offset[0] + size && layout.offset[2] == layout.offset[0] + 2 * size;
    };
    layout.packedFloats = packed(Kind::float32, 4);
    layout.packedDoubles = packed(Kind::float64, 8);
    layout.rgbRun = colors && layout.colorOffset[0] >= 0 && layout.colorOffset[1] == layout.colorOffset[0] + 1
                    && layout.colorOffset[2] == layout.colorOffset[0] + 2;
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

// Where the readers put points and colours (no colours: null).
struct Out {
    float* positions;
    float* colors;
};

using ply_notes::PointBlock;

// A part's notes, in its slice of the read's scratch, which has room for the most it can note.
struct BlockNotes {
    PointBlock* data = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    PointBlock& add()
    {
        Q_ASSERT(count < capacity);
        return data[count++];
    }
    std::span<PointBlock> notes() const { return {data, count}; }
};

struct Box {
    bool empty = true;
    // The reader noted PointBlocks for every kept point.
    bool blocked = false;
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

// Records [first, last) in one pass, for any layout: positions, colours and the bounding box
// together. A point with a non-finite coordinate is not kept (the next one takes its place): the
// kept points sit packed from `first` on, `kept` of them.
Box readRecords(const Layout& layout, const char* data, qint64 first, qint64 last, const Out& g,
                BlockNotes*)
{
    Box box;
    const std::array<float, 257>& table = colorTable();
    const char* record = data + first * layout.recordSize;
    float* position = g.positions + first * 3;
    float* color = layout.colors ? g.colors + first * 3 : nullptr;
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

// The coordinate as stored: a float as is, a double through toFloat.
template <class Coordinate>
float coordinateAt(const char* at)
{
    Coordinate v;
    std::memcpy(&v, at, sizeof v);
    if constexpr (std::is_same_v<Coordinate, float>) {
        return v;
    } else {
        return toFloat(v);
    }
}

bool finiteBits(float v)
{
    return (std::bit_cast<quint32>(v) & 0x7f800000u) != 0x7f800000u;
}

// The same pass as readRecords for x, y, z as consecutive floats or doubles and, with
// `kColors`, all three colour channels as bytes: no decision per field, and a point is written
// before it is judged (a dropped one is overwritten by the next). The box starts empty at
// +/-infinity, so the first finite point sets it exactly as Box::add does, ties included.
template <class Coordinate, bool kColors>
Box readPacked(const Layout& layout, const char* data, qint64 first, qint64 last, const Out& g,
               BlockNotes*)
{
    const qsizetype stride = layout.recordSize;
    const char* record = data + first * stride + layout.offset[0];
    // Colour bytes relative to x.
    const qsizetype c0 = layout.colorOffset[0] - layout.offset[0];
    const qsizetype c1 = layout.colorOffset[1] - layout.offset[0];
    const qsizetype c2 = layout.colorOffset[2] - layout.offset[0];
    const float* table = colorTable().data();
    float* const begin = g.positions + first * 3;
    float* position = begin;
    float* color = kColors ? g.colors + first * 3 : nullptr;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float lo0 = kInf, lo1 = kInf, lo2 = kInf;
    float hi0 = -kInf, hi1 = -kInf, hi2 = -kInf;
    for (qint64 i = first; i < last; ++i, record += stride) {
        const float x = coordinateAt<Coordinate>(record);
        const float y = coordinateAt<Coordinate>(record + sizeof(Coordinate));
        const float z = coordinateAt<Coordinate>(record + 2 * sizeof(Coordinate));
        position[0] = x;
        position[1] = y;
        position[2] = z;
        if constexpr (kColors) {
            color[0] = table[static_cast<unsigned char>(record[c0])];
            color[1] = table[static_cast<unsigned char>(record[c1])];
            color[2] = table[static_cast<unsigned char>(record[c2])];
        }
        if (!(finiteBits(x) & finiteBits(y) & finiteBits(z))) [[unlikely]] {
            continue;
        }
        position += 3;
        if constexpr (kColors) {
            color += 3;
        }
        lo0 = x < lo0 ? x : lo0;
        lo1 = y < lo1 ? y : lo1;
        lo2 = z < lo2 ? z : lo2;
        hi0 = hi0 < x ? x : hi0;
        hi1 = hi1 < y ? y : hi1;
        hi2 = hi2 < z ? z : hi2;
    }
    Box box;
    box.kept = (position - begin) / 3;
    box.empty = box.kept == 0;
    if (!box.empty) {
        box.lo[0] = lo0, box.lo[1] = lo1, box.lo[2] = lo2;
        box.hi[0] = hi0, box.hi[1] = hi1, box.hi[2] = hi2;
    }
    return box;
}

// The largest squared distance of a point from `c` that is finite; 0 when there is none. The
// same arithmetic in every lane as one point at a time, so the value is the same.
float maxSquaredDistance(const float* p, size_t points, const float c[3])
{
    float best = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 cx = _mm_set1_ps(c[0]);
    const __m128 cy = _mm_set1_ps(c[1]);
    const __m128 cz = _mm_set1_ps(c[2]);
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 best4 = _mm_setzero_ps();
    for (; i + 4 <= points; i += 4) {
        // Four points x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3, regrouped by coordinate.
        const float* q = p + i * 3;
        const __m128 a = _mm_loadu_ps(q);
        const __m128 b = _mm_loadu_ps(q + 4);
        const __m128 d = _mm_loadu_ps(q + 8);
        const __m128 x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, d, _MM_SHUFFLE(1, 0, 0, 2)), _MM_SHUFFLE(3, 0, 3, 0));
        const __m128 y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm_shuffle_ps(b, d, _MM_SHUFFLE(2, 0, 0, 3)), _MM_SHUFFLE(3, 0, 2, 0));
        const __m128 z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                                        _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 dx = _mm_sub_ps(x, cx);
        const __m128 dy = _mm_sub_ps(y, cy);
        const __m128 dz = _mm_sub_ps(z, cz);
        const __m128 sq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        // Infinite and NaN lanes count as 0.
        best4 = _mm_max_ps(best4, _mm_and_ps(_mm_cmplt_ps(sq, inf), sq));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, best4);
    best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < points; ++i) {
        const float dx = p[i * 3] - c[0];
        const float dy = p[i * 3 + 1] - c[1];
        const float dz = p[i * 3 + 2] - c[2];
        const float sq = dx * dx + dy * dy + dz * dz;
        if (std::isfinite(sq)) {
            best = std::max(best, sq);
        }
    }
    return best;
}

// maxSquaredDistance over one or two threads: the largest of each half's largest is the same
// value in any order.
float maxSquaredDistanceInParts(const float* p, size_t points, const float c[3], int threads)
{
    if (threads < 2 || points < 2) {
        return maxSquaredDistance(p, points, c);
    }
    const size_t half = points / 2;
    float second = 0;
    std::thread helper([&] { second = maxSquaredDistance(p + half * 3, points - half, c); });
    const float first = maxSquaredDistance(p, half, c);
    helper.join();
    return std::max(first, second);
}

// The largest finite squared distance from `c` over the blocks' points: the block reaching
// farthest is measured first, then only the blocks whose farthest box corner lies beyond the
// largest found so far. Rounding is monotonic and the corner's square is summed in the same
// order as a point's, so no point of a block lies farther (as computed) than its farthest
// corner: the value is that of a pass over every point.
float maxSquaredDistanceByBlocks(const float* p, std::span<const std::span<PointBlock>> lists, const float c[3])
{
    const auto reach = [c](const PointBlock& block) {
        float d[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = std::max(std::fabs(block.lo[k] - c[k]), std::fabs(block.hi[k] - c[k]));
        }
        const float bound = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        return bound < std::numeric_limits<float>::infinity() ? bound : std::numeric_limits<float>::infinity();
    };
    const auto measure = [p, c](const PointBlock& block) {
        return maxSquaredDistance(p + block.begin * 3, size_t(block.end - block.begin), c);
    };
    const PointBlock* farthest = nullptr;
    float farthestReach = -1;
    for (const auto& blocks : lists) {
        for (const PointBlock& block : blocks) {
            if (const float r = reach(block); r > farthestReach) {
                farthestReach = r;
                farthest = &block;
            }
        }
    }
    if (!farthest) {
        return 0;
    }
    float best = measure(*farthest);
    for (const auto& blocks : lists) {
        for (const PointBlock& block : blocks) {
            if (&block != farthest && reach(block) > best) {
                best = std::max(best, measure(block));
            }
        }
    }
    return best;
}

// Small blocks: on a cloud without order (random points) the boxes of a few dozen points
// rarely reach the farthest corner, so the sphere's pass skips almost all of them.
constexpr qint64 kBlockRecords = 32;

// The most notes a reader takes for records [first, last): a block per kBlockRecords, the
// part's last record one of its own.
size_t notesFor(qint64 first, qint64 last)
{
    return size_t((last - first) / kBlockRecords + 2);
}

// maxSquaredDistanceByBlocks over one or two threads, each taking half of the parts' lists: on
// a cloud without order nearly every block reaches past the largest found, and the pass reads
// every point.
float maxSquaredDistanceByBlocksInParts(const float* p, std::span<const std::span<PointBlock>> lists,
                                        const float c[3], int threads)
{
    if (threads < 2 || lists.size() < 2) {
        return maxSquaredDistanceByBlocks(p, lists, c);
    }
    const size_t half = lists.size() / 2;
    float second = 0;
    std::thread helper([&] { second = maxSquaredDistanceByBlocks(p, lists.subspan(half), c); });
    const float first = maxSquaredDistanceByBlocks(p, lists.first(half), c);
    helper.join();
    return std::max(first, second);
}

#if defined(__SSE2__)

// readPacked<float, ...> four records at a time, for no colours or red, green and blue as
// consecutive bytes, noting a PointBlock per kBlockRecords records. A record other than a part's
// last may be read past its own end by 4 bytes after z and 1 byte after blue: the next record
// holds them. Points go out as 16-byte stores whose fourth lane the next point overwrites; the
// box takes the fourth lane too and ignores it. Where a minimum or maximum ties (+0 against -0),
// the earlier point stays, as in record order.
template <bool kColors>
Box readPackedFloatsSse(const Layout& layout, const char* data, qint64 first, qint64 last, const Out& g,
                        BlockNotes* blocks)
{
    const qsizetype stride = layout.recordSize;
    const char* record = data + first * stride + layout.offset[0];
    const qsizetype red = layout.colorOffset[0] - layout.offset[0];
    float* const all = g.positions;
    float* position = all + first * 3;
    float* color = kColors ? g.colors + first * 3 : nullptr;
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i zero = _mm_setzero_si128();
    const __m128 byteMax = _mm_set1_ps(255.0f);
    const __m128 emptyLo = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 emptyHi = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    __m128 lo = emptyLo;
    __m128 hi = emptyHi;
    // Lanes whose exponent is all ones: infinities and NaN.
    const auto nonFinite = [&](__m128 v) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
    };
    // red, green, blue (and the byte after) / 255, exactly the table's division.
    const auto colorAt = [&](const char* at) {
        qint32 bytes;
        std::memcpy(&bytes, at + red, 4);
        const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
        return _mm_div_ps(_mm_cvtepi32_ps(wide), byteMax);
    };
    const auto one = [&](const char* at, __m128& blockLo, __m128& blockHi) {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(at));
        _mm_storeu_ps(position, v);
        if constexpr (kColors) {
            _mm_storeu_ps(color, colorAt(at));
        }
        if ((_mm_movemask_ps(_mm_castsi128_ps(nonFinite(v))) & 7) != 0) {
            return;
        }
        position += 3;
        if constexpr (kColors) {
            color += 3;
        }
        blockLo = _mm_min_ps(v, blockLo);
        blockHi = _mm_max_ps(v, blockHi);
    };
    const auto closeBlock = [&](const float* start, __m128 blockLo, __m128 blockHi) {
        if (position == start) {
            return;
        }
        PointBlock& block = blocks->add();
        block.begin = (start - all) / 3;
        block.end = (position - all) / 3;
        _mm_store_ps(block.lo, blockLo);
        _mm_store_ps(block.hi, blockHi);
        // The block follows everything before it: on a tie the earlier value stays.
        lo = _mm_min_ps(blockLo, lo);
        hi = _mm_max_ps(blockHi, hi);
    };
    qint64 i = first;
    while (i + 1 < last) {
        const qint64 blockEnd = std::min(i + kBlockRecords, last - 1);
        const float* const start = position;
        __m128 blockLo = emptyLo;
        __m128 blockHi = emptyHi;
        for (; i + 4 <= blockEnd; i += 4, record += 4 * stride) {
            const __m128 v0 = _mm_loadu_ps(reinterpret_cast<const float*>(record));
            const __m128 v1 = _mm_loadu_ps(reinterpret_cast<const float*>(record + stride));
            const __m128 v2 = _mm_loadu_ps(reinterpret_cast<const float*>(record + 2 * stride));
            const __m128 v3 = _mm_loadu_ps(reinterpret_cast<const float*>(record + 3 * stride));
            const __m128i bad =
                _mm_or_si128(_mm_or_si128(nonFinite(v0), nonFinite(v1)), _mm_or_si128(nonFinite(v2), nonFinite(v3)));
            if ((_mm_movemask_ps(_mm_castsi128_ps(bad)) & 7) != 0) [[unlikely]] {
                for (int k = 0; k < 4; ++k) {
                    one(record + k * stride, blockLo, blockHi);
                }
                continue;
            }
            _mm_storeu_ps(position, v0);
            _mm_storeu_ps(position + 3, v1);
            _mm_storeu_ps(position + 6, v2);
            _mm_storeu_ps(position + 9, v3);
            position += 12;
            if constexpr (kColors) {
                _mm_storeu_ps(color, colorAt(record));
                _mm_storeu_ps(color + 3, colorAt(record + stride));
                _mm_storeu_ps(color + 6, colorAt(record + 2 * stride));
                _mm_storeu_ps(color + 9, colorAt(record + 3 * stride));
                color += 12;
            }
            // The later operand first: on a tie the earlier value is kept.
            blockLo = _mm_min_ps(_mm_min_ps(_mm_min_ps(v3, v2), _mm_min_ps(v1, v0)), blockLo);
            blockHi = _mm_max_ps(_mm_max_ps(_mm_max_ps(v3, v2), _mm_max_ps(v1, v0)), blockHi);
        }
        for (; i < blockEnd; ++i, record += stride) {
            one(record, blockLo, blockHi);
        }
        closeBlock(start, blockLo, blockHi);
    }
    // The part's last record, read within its own bytes.
    alignas(16) float p[4] = {0, 0, 0, 0};
    std::memcpy(p, record, 12);
    const __m128 v = _mm_load_ps(p);
    if ((_mm_movemask_ps(_mm_castsi128_ps(nonFinite(v))) & 7) == 0) {
        const float* const start = position;
        std::memcpy(position, p, 12);
        if constexpr (kColors) {
            const float* table = colorTable().data();
            for (int channel = 0; channel < 3; ++channel) {
                color[channel] = table[static_cast<unsigned char>(record[red + channel])];
            }
        }
        position += 3;
        closeBlock(start, v, v);
    }
    Box box;
    box.blocked = true;
    box.kept = (position - (all + first * 3)) / 3;
    box.empty = box.kept == 0;
    if (!box.empty) {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        std::copy_n(l, 3, box.lo);
        std::copy_n(h, 3, box.hi);
    }
    return box;
}

#endif

using RecordReader = Box (*)(const Layout&, const char*, qint64, qint64, const Out&, BlockNotes*);

RecordReader readerFor(const Layout& layout)
{
    if (layout.packedFloats) {
#if defined(__SSE2__)
        if (!layout.colors) {
            return readPackedFloatsSse<false>;
        }
        if (layout.rgbRun) {
            return readPackedFloatsSse<true>;
        }
#endif
        return layout.colors ? readPacked<float, true> : readPacked<float, false>;
    }
    if (layout.packedDoubles) {
        return layout.colors ? readPacked<double, true> : readPacked<double, false>;
    }
    return readRecords;
}

// Sizes an array for `n` floats. An array that must grow gets a new block, advised onto huge
// pages before anything touches it (as ply_memory's blocks are): a kept array then serves
// later reads from a few large pages, not thousands of small ones. What it held is dropped.
template <class Array>
void sizeFor(Array& array, size_t n)
{
    if (array.capacity() < n && n * sizeof(float) >= (size_t(2) << 20)) {
        array.clear();
        array.shrink_to_fit();
        array.reserve(n);
        const size_t hugePage = size_t(2) << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(array.data()) + hugePage - 1) & ~(hugePage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(array.data()) + n * sizeof(float)) & ~(hugePage - 1);
        if (end > begin) {
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
        }
    }
    array.resize(n);
}

// Large clouds are read on two threads above this many points, in parts of about this many
// records.
constexpr qint64 kSplitAbove = 1 << 17;
constexpr qint64 kPartRecords = 1 << 15;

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
    LoadedPlyPointCloud result;
    PointGeometry& g = result.geometry;
    PlyReadScratch scratch;
    static_cast<PointBounds&>(g) = _readPoints(bytes, g.positions, g.colors, result.hasColors, scratch);
    g.hasColorAttribute = result.hasColors;
    return result;
}

void PlyPointCloudLoader::readInto(QByteArrayView bytes, KeptPointArrays& into)
{
    try {
        if (!into.scratch) {
            into.scratch.reset(new PlyReadScratch);
        }
        into.bounds = _readPoints(bytes, into.positions, into.colors, into.hasColors, *into.scratch);
    } catch (...) {
        into.positions.clear();
        into.colors.clear();
        into.hasColors = false;
        into.bounds = {};
        throw;
    }
}

template <class Array>
PointBounds PlyPointCloudLoader::_readPoints(QByteArrayView bytes, Array& positions, Array& colors, bool& hasColors,
                                             PlyReadScratch& scratch)
{
    const ParsedHeader header = _parseHeader(bytes);
    if (header.format != QLatin1String("binary_little_endian")) {
        throw PlyFormatError(QStringLiteral("仅支持 binary_little_endian PLY 点云"));
    }
    const Element* vertex = &header.elements[size_t(header.vertexIndex)];
    hasColors = header.hasColors;
    PointBounds bounds;
    const qint64 count = vertex->count;
    if (!hasColors) {
        colors.clear();
    }
    if (count == 0) {
        positions.clear();
        colors.clear();
        return bounds;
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

    // Within the arrays' capacity no page is new: a kept array's pages are written over. Only
    // what an array grows by is cleared first (std::vector), not what it holds already.
    sizeFor(positions, size_t(count) * 3);
    if (header.hasColors) {
        sizeFor(colors, size_t(count) * 3);
    }
    const Out g{positions.data(), header.hasColors ? colors.data() : nullptr};
    const Layout layout = layoutOf(taken, recordSize, header.hasColors);
    const RecordReader read = readerFor(layout);
    const char* data = bytes.data() + header.dataOffset;
    const int threads = readerThreads(count);
    // The records go in parts: with two threads either takes the next, so that one thread held
    // up by the system does not hold up the whole read; the parts' notes stay small.
    const qint64 partCount = std::clamp<qint64>(count / kPartRecords, threads, 64);
    struct Part {
        qint64 first = 0;
        qint64 last = 0;
        Box box;
        BlockNotes blocks;
    };
    std::vector<Part> parts(static_cast<size_t>(partCount));
    size_t notes = 0;
    for (qint64 k = 0; k < partCount; ++k) {
        Part& part = parts[size_t(k)];
        part.first = count * k / partCount;
        part.last = count * (k + 1) / partCount;
        part.blocks.capacity = notesFor(part.first, part.last);
        notes += part.blocks.capacity;
    }
    // Within the scratch's size its pages are written over, as the arrays' are.
    if (scratch.blocks.size() < notes) {
        scratch.blocks = {};
        scratch.blocks.resize(notes);
    }
    for (size_t k = 0, at = 0; k < parts.size(); at += parts[k].blocks.capacity, ++k) {
        parts[k].blocks.data = scratch.blocks.data() + at;
    }
    std::atomic<size_t> nextPart{0};
    const auto readParts = [&] {
        for (size_t k = nextPart.fetch_add(1); k < parts.size(); k = nextPart.fetch_add(1)) {
            Part& part = parts[k];
            part.box = read(layout, data, part.first, part.last, g, &part.blocks);
        }
    };
    if (threads > 1) {
        // An allocation failure on either thread ends the read as a failure, after the join.
        std::exception_ptr helperError;
        std::thread helper([&] {
            try {
                readParts();
            } catch (...) {
                helperError = std::current_exception();
            }
        });
        try {
            readParts();
        } catch (...) {
            helper.join();
            throw;
        }
        helper.join();
        if (helperError) {
            std::rethrow_exception(helperError);
        }
    } else {
        readParts();
    }
    // Each part's points follow the earlier parts' directly; boxes merge in record order.
    Box box = parts[0].box;
    std::vector<std::span<PointBlock>> blocks;
    blocks.push_back(parts[0].blocks.notes());
    for (size_t k = 1; k < parts.size(); ++k) {
        Part& part = parts[k];
        const qint64 gap = part.first - box.kept;
        if (gap > 0 && part.box.kept > 0) {
            std::memmove(g.positions + box.kept * 3, g.positions + part.first * 3,
                         size_t(part.box.kept) * 3 * sizeof(float));
            if (header.hasColors) {
                std::memmove(g.colors + box.kept * 3, g.colors + part.first * 3,
                             size_t(part.box.kept) * 3 * sizeof(float));
            }
        }
        for (PointBlock& block : part.blocks.notes()) {
            block.begin -= gap;
            block.end -= gap;
        }
        blocks.push_back(part.blocks.notes());
        const bool blocked = box.blocked && part.box.blocked;
        box.merge(part.box);
        box.blocked = blocked;
    }
    if (box.kept < count) {
        positions.resize(size_t(box.kept) * 3);
        if (header.hasColors) {
            colors.resize(size_t(box.kept) * 3);
        }
    }
    const QVector3D lo(box.lo[0], box.lo[1], box.lo[2]);
    const QVector3D hi(box.hi[0], box.hi[1], box.hi[2]);
    const float* kept = positions.data();
    const size_t keptCount = size_t(box.kept);
    if (box.blocked) {
        bounds.set(box.empty, lo, hi, kept, keptCount, [&](const float c[3]) {
            return maxSquaredDistanceByBlocksInParts(kept, blocks, c, threads);
        });
    } else {
        bounds.set(box.empty, lo, hi, kept, keptCount, [&](const float c[3]) {
            return maxSquaredDistanceInParts(kept, keptCount, c, readerThreads(box.kept));
        });
    }
    return bounds;
}

int PlyPointCloudLoader::readerThreads(qint64 points)
{
    if (points <= kSplitAbove) {
        return 1;
    }
    // A second thread held to the same core only adds the cost of switching between them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) {
        return 1;
    }
    return 2;
}

QByteArray PlyPointCloudLoader::_readWholeFile(const QString& path)
{
    // Opened without blocking, so that a FIFO named by a reply cannot hang the open; only a
    // regular file of bounded size is read (a device such as /dev/zero never ends).
    const bounded_file::ReadResult file = bounded_file::read(path, {.maxBytes = kMaxFileBytes});
    using Outcome = bounded_file::ReadResult::Outcome;
    if (file.outcome == Outcome::notRegular || file.outcome == Outcome::tooLarge) {
        throw PlyFormatError(QStringLiteral("不是可读取的点云文件"));
    }
    if (!file.ok()) {
        throw PlyFormatError(QStringLiteral("无法读取 PLY 文件: ") + bounded_file::failureText(file));
    }
    return file.bytes;
}

LoadedPlyPointCloud PlyPointCloudLoader::readFile(const QString& path)
{
    return fromBytes(_readWholeFile(path));
}

void PlyPointCloudLoader::readFileInto(const QString& path, KeptPointArrays& into)
{
    QByteArray bytes;
    try {
        bytes = _readWholeFile(path);
    } catch (...) {
        into = {};
        throw;
    }
    readInto(bytes, into);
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

void PointGeometry::setBounds(bool empty, QVector3D min, QVector3D max, int threads)
{
    const size_t n = positions.size() / 3;
    set(empty, min, max, positions.data(), n,
        [&](const float c[3]) { return maxSquaredDistanceInParts(positions.data(), n, c, threads); });
}

void PointBounds::set(bool empty, QVector3D min, QVector3D max, const float* points, size_t count,
                      const std::function<float(const float[3])>& maxSquaredDistanceFrom)
{
    boundingBoxEmpty = empty;
    boundingBoxMin = min;
    boundingBoxMax = max;
    boundingSphereRadius = 0;
    // Halfway in double: the sum of two floats near the range's end is beyond it. The centre,
    // a float between the two, stays inside the box.
    float c[3];
    double reach[3];
    for (int k = 0; k < 3; ++k) {
        const double lo = min[k], hi = max[k];
        c[k] = float((lo + hi) / 2);
        reach[k] = std::max(hi - c[k], c[k] - lo);
    }
    boundingSphereCenter = QVector3D(c[0], c[1], c[2]);
    if (empty) {
        return;
    }
    // The farthest point lies between the largest half side and the box's corner.
    const double corner = reach[0] * reach[0] + reach[1] * reach[1] + reach[2] * reach[2];
    const double leastFarthest = std::max({reach[0] * reach[0], reach[1] * reach[1], reach[2] * reach[2]});
    if (corner == 0) {
        return;
    }
    if (corner < 1e36 && leastFarthest > 1e-30) {
        // Float squares neither overflow nor lose the farthest point to underflow; their rounding
        // (a few units in the last place) is covered by the margin.
        boundingSphereRadius = std::sqrt(double(maxSquaredDistanceFrom(c)) * (1 + 0x1p-20));
        return;
    }
    double farthest = 0;
    for (size_t i = 0; i < count; ++i) {
        const float* p = points + 3 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            continue;
        }
        const double dx = double(p[0]) - c[0], dy = double(p[1]) - c[1], dz = double(p[2]) - c[2];
        farthest = std::max(farthest, dx * dx + dy * dy + dz * dz);
    }
    boundingSphereRadius = std::sqrt(farthest) * (1 + 0x1p-40);
}
