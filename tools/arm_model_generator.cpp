// Writes the arm models (arm.glb without gripper, arm_T3.glb and arm_T3S.glb with one) from
// the table in arm_dimensions.h. `--check <dir>` compares with the files in <dir> instead.
#include "arm_dimensions.h"

#include "scene3d/geometry.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;
using namespace arm_model;

namespace {

// One mesh in the making, filled by append. Three consecutive floats make a vertex, and positions
// and normals grow in step, so entry i of both belongs to the same vertex. The single colour
// becomes the mesh's one material in addMesh.
struct MeshData {
    std::vector<float> positions, normals;
    std::vector<uint32_t> indices;
    unsigned colour = 0;
};

// Adds g to the mesh after turning it by r and then moving it by t. Normals are turned but not
// moved, since they are directions; reusing r for them is right only while it is a pure rotation
// without scaling.
void append(MeshData& mesh, const scene3d::Geometry& g, const Eigen::Matrix3d& r, const Eigen::Vector3d& t)
{
    // Must be read before the new vertices go in. If the mesh already holds 24 vertices, index 0
    // of g becomes 24; without the shift the new triangles would point into the earlier part.
    const uint32_t base = uint32_t(mesh.positions.size() / 3);
    for (size_t i = 0; i < g.vertexCount(); ++i) {
        const Eigen::Vector3d p = r * Eigen::Vector3d(g.positions[3 * i], g.positions[3 * i + 1], g.positions[3 * i + 2]) + t;
        const Eigen::Vector3d n = r * Eigen::Vector3d(g.normals[3 * i], g.normals[3 * i + 1], g.normals[3 * i + 2]);
        for (int k = 0; k < 3; ++k) {
            mesh.positions.push_back(float(p[k]));
            mesh.normals.push_back(float(n[k]));
        }
    }
    for (uint32_t index : g.indices) {
        mesh.indices.push_back(base + index);
    }
}

// Merges the parts into one mesh in the joint's frame. The count must be at least 1, because the
// first part is read for the colour before the loop.
MeshData meshOf(const Part* parts, int count)
{
    MeshData mesh;
    mesh.colour = parts[0].colour;
    for (int i = 0; i < count; ++i) {
        const Part& p = parts[i];
        Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
        scene3d::GeometryPtr g;
        if (p.shape == Part::box) {
            g = scene3d::boxGeometry(p.size.x, p.size.y, p.size.z);
        } else {
            // The cylinder comes out along Y, so axis 1 needs no rotation. The same radius is
            // passed for both ends.
            g = scene3d::cylinderGeometry(p.size.x, p.size.x, p.size.y, 24);
            if (p.axis == 0) {
                // A turn of -90 degrees about Z takes +Y to +X.
                r = Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
            } else if (p.axis == 2) {
                // A turn of +90 degrees about X takes +Y to +Z.
                r = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
            }
        }
        append(mesh, *g, r, Eigen::Vector3d(p.centre.x, p.centre.y, p.centre.z));
    }
    return mesh;
}

// Collects a glTF scene as JSON plus one binary buffer and joins both into a GLB string. Nodes,
// meshes, materials, accessors and views refer to each other by array position, so entries are
// only ever appended; removing or reordering one would break the indices already handed out. Call
// finish after the last node has been added.
class GlbWriter {
public:
    Json json = Json::object();
    std::string bin;

    GlbWriter()
    {
        json["asset"] = {{"version", "2.0"}, {"generator", "quillmoor arm-model-generator"}};
        json["scene"] = 0;
        json["scenes"] = Json::array({Json{{"nodes", Json::array()}}});
        // ordered_json keeps insertion order, so the order of these keys shapes the output text,
        // and with it the bytes that --check compares.
        for (const char* key : {"nodes", "meshes", "materials", "accessors", "bufferViews"}) {
            json[key] = Json::array();
        }
    }

    // Returns the new node's index for addChild; until it is passed there, the node hangs nowhere
    // in the scene. A zero offset is left out because glTF takes a missing translation as zero.
    // The mesh may be null, and its data is copied during the call.
    int addNode(const std::string& name, const Vec3& offset, const MeshData* mesh)
    {
        Json node{{"name", name}};
        if (offset.x != 0 || offset.y != 0 || offset.z != 0) {
            node["translation"] = {offset.x, offset.y, offset.z};
        }
        if (mesh) {
            node["mesh"] = addMesh(*mesh);
        }
        json["nodes"].push_back(node);
        return int(json["nodes"].size()) - 1;
    }

    // A negative parent puts the child at the top of the scene. Otherwise the parent must be an
    // index from addNode; its children array comes into being with the first push.
    void addChild(int parent, int child)
    {
        if (parent < 0) {
            json["scenes"][0]["nodes"].push_back(child);
        } else {
            json["nodes"][size_t(parent)]["children"].push_back(child);
        }
    }

    std::string finish()
    {
        // Pad before byteLength is written below, so that the JSON and the chunk header give the
        // same size. GLB chunks must end on a 4-byte boundary, the JSON one filled with spaces and
        // the binary one with zeros.
        while (bin.size() % 4) {
            bin.push_back('\0');
        }
        json["buffers"] = Json::array({Json{{"byteLength", bin.size()}}});
        std::string text = json.dump();
        while (text.size() % 4) {
            text.push_back(' ');
        }
        std::string out;
        auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
        out.append("glTF");
        u32(2);
        // Total file size: the 12-byte header, then an 8-byte header (length and type) ahead of
        // each of the two chunks.
        u32(uint32_t(12 + 8 + text.size() + 8 + bin.size()));
        u32(uint32_t(text.size()));
        u32(0x4E4F534A);  // JSON
        out += text;
        u32(uint32_t(bin.size()));
        u32(0x004E4942);  // BIN
        out += bin;
        return out;
    }

private:
    int addView(const void* data, size_t bytes, int target)
    {
        // The padding comes before byteOffset is taken from the buffer's size, so the view starts
        // on a 4-byte boundary and the filler belongs to no view.
        while (bin.size() % 4) {
            bin.push_back('\0');
        }
        json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}, {"target", target}});
        bin.append(static_cast<const char*>(data), bytes);
        return int(json["bufferViews"].size()) - 1;
    }

    int addAccessor(Json accessor)
    {
        json["accessors"].push_back(std::move(accessor));
        return int(json["accessors"].size()) - 1;
    }

    // Stores the mesh's data in the buffer and gives it a material of its own, even when another
    // mesh has the same colour. The factor 4 and the componentType values match the float and
    // uint32_t vectors of MeshData, so they have to change together.
    int addMesh(const MeshData& m)
    {
        const size_t count = m.positions.size() / 3;
        // glTF requires min and max on the POSITION accessor. The start values lie far outside the
        // model, so the first vertex replaces them all.
        Eigen::Vector3f lo = Eigen::Vector3f::Constant(1e9f), hi = Eigen::Vector3f::Constant(-1e9f);
        for (size_t i = 0; i < count; ++i) {
            const Eigen::Vector3f p(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
            lo = lo.cwiseMin(p);
            hi = hi.cwiseMax(p);
        }
        const int pos = addAccessor({{"bufferView", addView(m.positions.data(), m.positions.size() * 4, 34962)},
                                     {"componentType", 5126},
                                     {"count", count},
                                     {"type", "VEC3"},
                                     {"min", {lo.x(), lo.y(), lo.z()}},
                                     {"max", {hi.x(), hi.y(), hi.z()}}});
        const int nor = addAccessor({{"bufferView", addView(m.normals.data(), m.normals.size() * 4, 34962)},
                                     {"componentType", 5126},
                                     {"count", count},
                                     {"type", "VEC3"}});
        const int idx = addAccessor({{"bufferView", addView(m.indices.data(), m.indices.size() * 4, 34963)},
                                     {"componentType", 5125},
                                     {"count", m.indices.size()},
                                     {"type", "SCALAR"}});
        // Splits 0xRRGGBB into fractions: 0x38BDF8 gives 56, 189 and 248 over 255, about 0.22,
        // 0.74 and 0.97. Alpha is fixed at 1.
        json["materials"].push_back(
            {{"pbrMetallicRoughness",
              {{"baseColorFactor",
                {((m.colour >> 16) & 0xFF) / 255.0, ((m.colour >> 8) & 0xFF) / 255.0, (m.colour & 0xFF) / 255.0, 1.0}},
               {"metallicFactor", 0.1},
               {"roughnessFactor", 0.6}}}});
        const int material = int(json["materials"].size()) - 1;
        json["meshes"].push_back(
            {{"primitives", Json::array({Json{{"attributes", {{"POSITION", pos}, {"NORMAL", nor}}},
                                              {"indices", idx},
                                              {"material", material}}})}});
        return int(json["meshes"].size()) - 1;
    }
};

// Returns the bytes of one model. A null gripper gives the bare arm.
std::string build(const Gripper* gripper)
{
    GlbWriter w;
    const int root = w.addNode("arm", {0, 0, 0}, nullptr);
    w.addChild(-1, root);
    int parent = root;
    for (const Link& link : kChain) {
        const MeshData mesh = meshOf(link.parts.data(), link.partCount);
        const int node = w.addNode(link.name, link.offset, &mesh);
        w.addChild(parent, node);
        // Each link hangs under the one before it, so its offset counts from that joint. After the
        // loop parent is joint6, which the gripper nodes below rely on.
        parent = node;
    }
    if (gripper) {
        const MeshData body = meshOf(&gripper->body, 1);
        w.addChild(parent, w.addNode("gripper_body", {0, 0, 0}, &body));
        for (int side = 0; side < 2; ++side) {
            // The jaw's box is centred on its node, so half its thickness is added to the gap. For
            // arm_T3.glb that is 0.001 + 0.005 / 2 = 0.0035, giving z = -0.0035 for G_L and 0.0035
            // for G_R.
            const double z = (gripper->jawGap + gripper->jawSize.z / 2) * (side == 0 ? -1 : 1);
            const Part jaw{Part::box, {0, 0, 0}, gripper->jawSize, 0, kAccent};
            const MeshData mesh = meshOf(&jaw, 1);
            // The jaw's far end sits at the tool point's X; it opens along Z.
            const Vec3 at{kToolPoint.x - gripper->jawSize.x / 2, kToolPoint.y, z};
            // The jaws are children of joint6 beside gripper_body, not under it, so their
            // positions are in joint6's frame like kToolPoint.
            w.addChild(parent, w.addNode(side == 0 ? "G_L" : "G_R", at, &mesh));
        }
    }
    return w.finish();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 || check)) {
        std::cerr << "usage: arm-model-generator <output dir> | --check <dir>\n";
        return 2;
    }
    // The directory is the last argument in both forms.
    const std::string dir = argv[argc - 1];
    std::vector<std::pair<std::string, std::string>> files{{"arm.glb", build(nullptr)}};
    for (const Gripper& g : kGrippers) {
        files.emplace_back(g.file, build(&g));
    }
    int status = 0;
    // Goes on after a failure, so one run reports every file concerned. The exit status is 1 if
    // any failed and 2 for wrong usage.
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        if (check) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream current;
            current << in.rdbuf();
            // A file that can't be opened counts as not current. The comparison is byte for byte,
            // so even a change in key order or number formatting shows up.
            if (!in || current.str() != bytes) {
                std::cerr << path << " is not current: run arm-model-generator " << dir << "\n";
                status = 1;
            }
        } else {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            // Also catches a failed open, for instance when the directory doesn't exist, as
            // ofstream doesn't create it.
            if (!out) {
                std::cerr << "cannot write " << path << "\n";
                status = 1;
            }
        }
    }
    return status;
}
