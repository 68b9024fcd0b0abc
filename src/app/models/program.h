#pragma once

#include "models/block.h"
#include "utils/iso_date_time.h"

#include <QString>

#include <optional>
#include <vector>

// A block program; immutable. Edits make a new program through copyWith.
class Program {
public:
    // What copyWith replaces; a field left empty keeps its value. `description` holding an
    // empty optional clears the description.
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> author;
        std::optional<std::optional<QString>> description;
        std::optional<std::vector<Block>> blocks;
    };

    Program(QString id, QString name, QString author = QStringLiteral("Anonymous"),
            std::optional<QString> description = std::nullopt, std::vector<Block> blocks = {},
            std::optional<IsoDateTime> createdAt = std::nullopt,
            std::optional<IsoDateTime> updatedAt = std::nullopt);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& author() const { return _author; }
    const std::optional<QString>& description() const { return _description; }
    const std::vector<Block>& blocks() const { return _blocks; }
    const IsoDateTime& createdAt() const { return _createdAt; }
    const IsoDateTime& updatedAt() const { return _updatedAt; }

    // Keeps id and createdAt; updatedAt becomes the current local time.
    Program copyWith(const Changes& changes = {}) const&;
    // The same, taking this program's contents and the changes' instead of copying them.
    Program copyWith(Changes changes) &&;
    // Replaces the block at `index` (in range) as copyWith does; the other blocks are moved,
    // not copied, so one edit costs the same in a program of any length.
    Program withBlock(size_t index, Block block) &&;

    Json toJson() const;
    // Throws JsonFormatError on a missing id or name, a bad time text or a malformed block.
    // Repeated block ids are made unique, since the editor keys its rows by them.
    static Program fromJson(const Json& json);

    // Compact JSON text (UTF-8), the content of an ".arm" file. Throws JsonWriteError when a
    // parameter is NaN or infinite, which the file cannot hold.
    QByteArray serialize() const;
    // Throws JsonFormatError when the text is not a JSON object holding a program.
    static Program deserialize(QByteArrayView text);

    friend bool operator==(const Program&, const Program&) = default;

private:
    QString _id;
    QString _name;
    QString _author;
    std::optional<QString> _description;
    std::vector<Block> _blocks;
    IsoDateTime _createdAt;
    IsoDateTime _updatedAt;
};
