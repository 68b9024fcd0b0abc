/*
 * Holds a robot program as a value and converts it to and from JSON text. Loading goes from
 * deserialize, which checks nesting and parses, to fromJson, which checks fields and makes block
 * ids unique; saving goes from toJson to serialize. Edits pass through copyWith, which keeps the
 * id and creation time and sets a new update time.
 */
#include "program.h"

#include "models/unique_block_ids.h"
#include "utils/json_write.h"

namespace {

// Deeper nesting has no use in a program and would exhaust the stack when written back.
constexpr int kMaxJsonDepth = 64;

IsoDateTime readTime(const Json& json, std::string_view key)
{
    const Json* v = json_read::find(json, key);
    // A missing time becomes the current one, but a time that is present and unreadable is an
    // error.
    if (!v) {
        return IsoDateTime::nowLocal();
    }
    if (v->is_string()) {
        if (auto t = IsoDateTime::parse(v->get_ref<const std::string&>())) {
            return *t;
        }
    }
    throw JsonFormatError(QStringLiteral("时间格式错误: ") + QString::fromUtf8(key.data(), qsizetype(key.size())));
}

std::optional<QString> optionalText(const Json& json, std::string_view key)
{
    const Json* v = json_read::find(json, key);
    // A value of another type counts as absent, so an author given as a number becomes "Anonymous"
    // in fromJson.
    if (v && v->is_string()) {
        return QString::fromStdString(v->get<std::string>());
    }
    return std::nullopt;
}

QString requiredText(const Json& json, std::string_view key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw JsonFormatError(json_read::missingFieldMessage(key));
    }
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// The two default times come from separate clock reads, so a new program's createdAt and updatedAt
// may differ slightly.
Program::Program(QString id, QString name, QString author, std::optional<QString> description,
                 std::vector<Block> blocks, std::optional<IsoDateTime> createdAt,
                 std::optional<IsoDateTime> updatedAt)
    : _id(std::move(id)),
      _name(std::move(name)),
      _author(std::move(author)),
      _description(std::move(description)),
      _blocks(std::move(blocks)),
      _createdAt(createdAt.value_or(IsoDateTime::nowLocal())),
      _updatedAt(updatedAt.value_or(IsoDateTime::nowLocal()))
{
}

Program Program::copyWith(const Changes& changes) const&
{
    // For the description, an outer none keeps the old text and an inner none clears it.
    return Program(_id, changes.name.value_or(_name), changes.author.value_or(_author),
                   changes.description.value_or(_description), changes.blocks.value_or(_blocks),
                   _createdAt, IsoDateTime::nowLocal());
}

// Moves the old fields instead of copying them, which spares a copy of the block list. The source
// program must not be relied on afterwards.
Program Program::copyWith(Changes changes) &&
{
    return Program(std::move(_id), std::move(changes.name).value_or(std::move(_name)),
                   std::move(changes.author).value_or(std::move(_author)),
                   std::move(changes.description).value_or(std::move(_description)),
                   std::move(changes.blocks).value_or(std::move(_blocks)), std::move(_createdAt),
                   IsoDateTime::nowLocal());
}

// The index must be below the number of blocks, as operator[] does no check.
Program Program::withBlock(size_t index, Block block) &&
{
    _blocks[index] = std::move(block);
    // Empty changes keep all the content and serve only to renew updatedAt.
    return std::move(*this).copyWith(Changes{});
}

Json Program::toJson() const
{
    Json j = Json::object();
    j["id"] = _id.toStdString();
    j["name"] = _name.toStdString();
    j["author"] = _author.toStdString();
    // An absent description is written as null, which optionalText reads back as none.
    j["description"] = _description ? Json(_description->toStdString()) : Json(nullptr);
    Json blocks = Json::array();
    for (const Block& b : _blocks) {
        blocks.push_back(b.toJson());
    }
    j["blocks"] = std::move(blocks);
    j["createdAt"] = _createdAt.toIso().toStdString();
    j["updatedAt"] = _updatedAt.toIso().toStdString();
    return j;
}

Program Program::fromJson(const Json& json)
{
    if (!json.is_object()) {
        throw JsonFormatError(QStringLiteral("程序文件格式错误"));
    }
    const QString id = requiredText(json, "id");
    const QString name = requiredText(json, "name");
    std::vector<Block> blocks;
    // Without a "blocks" key the program is loaded empty; a value that is not an array is refused.
    if (const Json* list = json_read::find(json, "blocks")) {
        if (!list->is_array()) {
            throw JsonFormatError(json_read::missingFieldMessage("blocks"));
        }
        // One set of ids serves the whole list, so each block is checked against those before it.
        UniqueBlockIds ids;
        blocks.reserve(list->size());
        for (const Json& item : *list) {
            const Block b = Block::fromJson(item);
            const QString unique = ids.take(b.id());
            // A block is rebuilt only when take hands back a different id; its type and parameters
            // stay the same.
            blocks.push_back(unique == b.id() ? b : Block(unique, b.type(), b.params()));
        }
    }
    const IsoDateTime createdAt = readTime(json, "createdAt");
    const IsoDateTime updatedAt = readTime(json, "updatedAt");
    return Program(id, name, optionalText(json, "author").value_or(QStringLiteral("Anonymous")),
                   optionalText(json, "description"), std::move(blocks), createdAt, updatedAt);
}

QByteArray Program::serialize() const
{
    const auto text = json_write::compact(toJson());
    // JSON has no form for NaN or infinity, so saving fails here rather than writing a file that
    // could not be read back.
    if (!text) {
        throw JsonWriteError(QStringLiteral("程序参数含无效数值（NaN 或无穷大）"));
    }
    // This constructor copies the bytes, so the result outlives the local text.
    return QByteArray(text->data(), qsizetype(text->size()));
}

Program Program::deserialize(QByteArrayView text)
{
    const std::string_view view(text.data(), size_t(text.size()));
    // Runs on the raw text, before parsing, so that text nested too deeply is never built into a
    // tree.
    if (!json_read::nestingWithin(view, kMaxJsonDepth)) {
        throw JsonFormatError(QStringLiteral("程序文件嵌套过深"));
    }
    auto json = json_read::parse(view);
    if (!json || !json->is_object()) {
        throw JsonFormatError(QStringLiteral("程序文件格式错误"));
    }
    return fromJson(*json);
}
