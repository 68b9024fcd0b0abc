/*
 * Turns GLB bytes into a scene3d node tree and keeps parsed trees for reuse. load() resolves the
 * path, answers from the cache if it can, and otherwise reads the file and hands it to
 * loadFromBytes(). That checks the JSON nesting, lets tinygltf parse, then walks the default scene
 * with Reader, whose exceptions become the error text of the result. The search roots and the
 * cache are process-wide and have no lock, so calls belong on one thread.
 */
#include "gltf_loader.h"

#include "objects.h"

#include "common/json_nesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <tiny_gltf.h>

namespace scene3d {

namespace {

constexpr int kMaxJsonNesting = 64;

// Built on first use, so it is ready even for callers that run during static initialisation.
QStringList& roots()
{
    static QStringList list{QStringLiteral(":/")};
    return list;
}

// Keyed by resolved path. The trees in here are the masters: load() hands out clones, so a
// caller's changes to its nodes do not reach them.
QHash<QString, NodePtr>& cache()
{
    static QHash<QString, NodePtr> c;
    return c;
}

// Borrows the parsed model, which must outlive it. Malformed data is reported by throwing, which
// loadFromBytes() catches.
struct Reader {
    const tinygltf::Model& model;

    // Copies `components` floats per element; throws on any out-of-range access.
    std::vector<float> floats(int accessorIndex, int components) const
    {
        // An absent reference is -1, which becomes a huge size_t here, so at() throws instead of
        // reading out of bounds.
        const auto& acc = model.accessors.at(size_t(accessorIndex));
        if (acc.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || tinygltf::GetNumComponentsInType(acc.type) != components) {
            throw std::runtime_error("unsupported accessor type");
        }
        const auto& view = model.bufferViews.at(size_t(acc.bufferView));
        const auto& buffer = model.buffers.at(size_t(view.buffer));
        // A stride of 0 means the elements are tightly packed.
        const size_t stride = view.byteStride ? view.byteStride : size_t(components) * sizeof(float);
        const size_t start = view.byteOffset + acc.byteOffset;
        // The last element needs only its own bytes, not a full stride: 3 elements of 3 floats at
        // stride 16 from start 0 need 16 * 2 + 12 = 44 bytes, not 48.
        const size_t need = acc.count ? start + stride * (acc.count - 1) + size_t(components) * sizeof(float) : start;
        if (need > buffer.data.size() || need > view.byteOffset + view.byteLength) {
            throw std::runtime_error("accessor outside its buffer");
        }
        std::vector<float> out(acc.count * size_t(components));
        for (size_t i = 0; i < acc.count; ++i) {
            // memcpy because the file's offsets need not be aligned for float.
            std::memcpy(&out[i * size_t(components)], buffer.data.data() + start + i * stride, size_t(components) * sizeof(float));
        }
        return out;
    }

    // Widens 1, 2 or 4 byte indices to 32 bits. Each value is checked against vertexCount, so code
    // that later looks up vertices through the list stays within them.
    std::vector<uint32_t> indices(int accessorIndex, size_t vertexCount) const
    {
        const auto& acc = model.accessors.at(size_t(accessorIndex));
        const auto& view = model.bufferViews.at(size_t(acc.bufferView));
        const auto& buffer = model.buffers.at(size_t(view.buffer));
        const int size = tinygltf::GetComponentSizeInBytes(uint32_t(acc.componentType));
        if (size != 1 && size != 2 && size != 4) {
            throw std::runtime_error("unsupported index type");
        }
        const size_t stride = view.byteStride ? view.byteStride : size_t(size);
        const size_t start = view.byteOffset + acc.byteOffset;
        const size_t need = acc.count ? start + stride * (acc.count - 1) + size_t(size) : start;
        if (need > buffer.data.size() || need > view.byteOffset + view.byteLength) {
            throw std::runtime_error("accessor outside its buffer");
        }
        std::vector<uint32_t> out(acc.count);
        for (size_t i = 0; i < acc.count; ++i) {
            const unsigned char* p = buffer.data.data() + start + i * stride;
            uint32_t v = 0;
            if (size == 1) {
                v = *p;
            } else if (size == 2) {
                uint16_t s;
                std::memcpy(&s, p, 2);
                v = s;
            } else {
                std::memcpy(&v, p, 4);
            }
            if (v >= vertexCount) {
                throw std::runtime_error("index outside the vertices");
            }
            out[i] = v;
        }
        return out;
    }

    // Makes a new material per call, so primitives naming the same source material do not share
    // one. An index of -1 or past the end leaves the default grey.
    MaterialPtr material(int index) const
    {
        auto m = std::make_shared<StandardMaterial>(0xCCCCCC);
        if (index >= 0 && size_t(index) < model.materials.size()) {
            const auto& src = model.materials[size_t(index)];
            const auto& f = src.pbrMetallicRoughness.baseColorFactor;
            if (f.size() >= 3) {
                m->color = Eigen::Vector3f(float(f[0]), float(f[1]), float(f[2]));
            }
            // Transparency follows from the alpha factor alone: 0.5 gives a blended material, 1.0
            // stays opaque.
            if (f.size() == 4 && f[3] < 1.0) {
                m->opacity = float(f[3]);
                m->transparent = true;
            }
            if (src.emissiveFactor.size() == 3) {
                m->emissive = Eigen::Vector3f(float(src.emissiveFactor[0]), float(src.emissiveFactor[1]),
                                              float(src.emissiveFactor[2]));
            }
            if (src.doubleSided) {
                m->side = Side::both;
            }
        }
        return m;
    }

    // Null means the primitive is skipped, not that loading failed; node() copes with it. Bad
    // accessors throw instead.
    std::shared_ptr<Drawable> primitive(const tinygltf::Primitive& prim) const
    {
        // A mode of -1 is tinygltf's unset value and counts as triangles.
        if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) {
            return nullptr;
        }
        auto pos = prim.attributes.find("POSITION");
        if (pos == prim.attributes.end()) {
            return nullptr;
        }
        auto g = std::make_shared<Geometry>();
        g->positions = floats(pos->second, 3);
        if (auto n = prim.attributes.find("NORMAL"); n != prim.attributes.end()) {
            g->normals = floats(n->second, 3);
        }
        if (prim.indices >= 0) {
            // Positions are loaded first because the indices are checked against the vertex count.
            g->indices = indices(prim.indices, g->vertexCount());
        }
        // Catches both missing normals (size 0) and a normal count that differs from the
        // positions.
        if (g->normals.size() != g->positions.size()) {
            g->computeVertexNormals();
        }
        g->computeBoundingBox();
        g->computeBoundingSphere();
        return makeMesh(g, material(prim.material));
    }

    // Builds the node and its whole subtree. A mesh with one usable primitive becomes the node
    // itself; otherwise a group holds the drawables, so transform, name and children have a place
    // even when nothing is drawable.
    NodePtr node(int index, int depth) const
    {
        // Children are referenced by index, so the JSON nesting limit does not bound this
        // recursion. A node listed among its own descendants ends here instead of exhausting the
        // stack.
        if (depth > 64) {
            throw std::runtime_error("node hierarchy too deep");
        }
        const auto& src = model.nodes.at(size_t(index));
        NodePtr out;
        if (src.mesh >= 0) {
            const auto& mesh = model.meshes.at(size_t(src.mesh));
            if (mesh.primitives.size() == 1) {
                out = primitive(mesh.primitives.front());
            }
            if (!out) {
                out = makeGroup();
                for (const auto& prim : mesh.primitives) {
                    if (auto d = primitive(prim)) {
                        out->add(d);
                    }
                }
            }
        } else {
            out = makeGroup();
        }
        out->name = QString::fromStdString(src.name);
        if (src.matrix.size() == 16) {
            Eigen::Matrix4d m;
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r) {
                    // glTF stores matrices column by column: the translation sits in elements 12
                    // to 14, so c = 3, r = 0 reads element 12 into m(0, 3).
                    m(r, c) = src.matrix[size_t(c * 4 + r)];
                }
            }
            const Decomposed d = decompose(m);
            out->position = d.position;
            out->setQuaternion(d.quaternion);
            out->scale = d.scale;
        } else {
            if (src.translation.size() == 3) {
                out->position = Eigen::Vector3d(src.translation[0], src.translation[1], src.translation[2]);
            }
            if (src.rotation.size() == 4) {
                // glTF orders a quaternion x, y, z, w, while Eigen's constructor takes w first.
                out->setQuaternion(Eigen::Quaterniond(src.rotation[3], src.rotation[0], src.rotation[1], src.rotation[2]));
            }
            if (src.scale.size() == 3) {
                out->scale = Eigen::Vector3d(src.scale[0], src.scale[1], src.scale[2]);
            }
        }
        for (int child : src.children) {
            out->add(node(child, depth + 1));
        }
        return out;
    }
};

// The JSON chunk of a GLB file: after the 12-byte header, a chunk of type "JSON". Empty when
// the bytes do not start that way (the loader then refuses them itself).
std::string_view glbJsonChunk(const QByteArray& bytes)
{
    // 20 bytes are the 12-byte header plus the chunk's 4-byte length (offset 12) and 4-byte type
    // (offset 16).
    if (bytes.size() < 20 || !bytes.startsWith("glTF") || bytes.mid(16, 4) != "JSON") {
        return {};
    }
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 12);
    // The stated length is capped at what is really there: 100 bytes claiming a chunk of 500 give
    // a view of 80. The view points into `bytes`, which must outlive it.
    return std::string_view(bytes.constData() + 20, std::min<size_t>(length, size_t(bytes.size() - 20)));
}

// Returning false would make tinygltf fail the load of a model that has images.
bool noImages(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*)
{
    return true;  // The arm models carry no textures; images are skipped.
}

}  // namespace

// Dropping the cache means the next load of a path reads its file again.
void GltfLoader::setSearchRoots(const QStringList& list)
{
    roots() = list;
    clearCache();
}

QStringList GltfLoader::searchRoots()
{
    return roots();
}

// The first root that has the file wins: with the default root, "a/b.glb" becomes ":/a/b.glb" if
// that exists. With no match the path comes back unchanged, and opening it then decides the
// outcome.
QString GltfLoader::resolve(const QString& path)
{
    if (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char(':'))) {
        return path;
    }
    for (const QString& root : roots()) {
        const QString candidate = root.endsWith(QLatin1Char('/')) ? root + path : root + QLatin1Char('/') + path;
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return path;
}

GlbLoadResult GltfLoader::loadFromBytes(const QByteArray& bytes)
{
    // The model reader copies "extras" and "extensions" level by level: deep nesting would
    // exhaust the stack. No model comes near this depth.
    if (!json_nesting::within(glbJsonChunk(bytes), kMaxJsonNesting)) {
        return {nullptr, QStringLiteral("JSON nested too deep")};
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(noImages, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     unsigned(bytes.size()))) {
        return {nullptr, QString::fromStdString(err)};
    }
    try {
        Reader reader{model};
        auto root = makeGroup();
        // Without a default scene (a negative index) the first one is used. A scene index out of
        // range adds nothing and ends as "no nodes".
        const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
        if (size_t(sceneIndex) < model.scenes.size()) {
            for (int n : model.scenes[size_t(sceneIndex)].nodes) {
                root->add(reader.node(n, 0));
            }
        }
        if (root->children().empty()) {
            return {nullptr, QStringLiteral("no nodes")};
        }
        return {root, {}};
    } catch (const std::exception& e) {
        return {nullptr, QString::fromUtf8(e.what())};
    }
}

GlbLoadResult GltfLoader::load(const QString& path)
{
    const QString resolved = resolve(path);
    // A hit does not touch the disk, so a file changed since then is noticed only after
    // clearCache().
    if (auto it = cache().find(resolved); it != cache().end()) {
        return {it.value()->clone(), {}};
    }
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly)) {
        return {nullptr, QStringLiteral("cannot open ") + path};
    }
    // Checked before reading, so an oversized file is not pulled into memory. Exactly 64 MiB still
    // passes.
    if (file.size() > maxFileBytes) {
        return {nullptr, QStringLiteral("file too large")};
    }
    GlbLoadResult result = loadFromBytes(file.readAll());
    // Failures are not cached, so a later call tries the file again.
    if (result.root) {
        cache().insert(resolved, result.root);
        result.root = result.root->clone();
    }
    return result;
}

// Trees already handed out stay valid, since they own their nodes through shared pointers.
void GltfLoader::clearCache()
{
    cache().clear();
}

}  // namespace scene3d
