/*
 * Keeps a copy of the program's blocks as list rows and turns each new block list into the
 * narrowest row signal that fits. setBlocks() tries an unchanged order, then one inserted, removed
 * or moved row, and resets the model when none matches. The last three settle the order first and
 * then pass the list to tryInPlace(), which by then finds equal ids and reports changed contents.
 * Selection and run flag live beside the rows and shift with them.
 */
#include "screens/block_list_model.h"

#include "utils/block_extensions.h"

#include <algorithm>

BlockListModel::BlockListModel(QObject* parent) : QAbstractListModel(parent) {}

int BlockListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(_blocks.size());
}

QVariant BlockListModel::data(const QModelIndex& index, int role) const
{
    // Refuses an invalid or out-of-range index before its row is used as a subscript.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Block& block = _blocks[size_t(index.row())];
    const bool selected = _selected == index.row();
    switch (role) {
    case BlockIdRole:
        return block.id();
    case NameRole:
        return block.displayName();
    case DescriptionRole:
        return block.description();
    case IconRole:
        return block_extensions::blockIcon(block);
    case ColorRole:
        return block_extensions::blockColor(block);
    case SelectedRole:
        return selected;
    case ExecutingRole:
        // There is no separate executing row: it is the selected one while a run goes.
        return selected && _running;
    default:
        return {};
    }
}

QHash<int, QByteArray> BlockListModel::roleNames() const
{
    return {{BlockIdRole, "blockId"},   {NameRole, "name"},         {DescriptionRole, "summary"},
            {IconRole, "iconCode"},     {ColorRole, "blockColor"},  {SelectedRole, "selected"},
            {ExecutingRole, "executing"}};
}

void BlockListModel::setBlocks(const std::vector<Block>& blocks)
{
    // The first match has already applied the list, and || then skips the rest. Each attempt that
    // returns false must leave the rows untouched for the next.
    if (tryInPlace(blocks) || tryInsert(blocks) || tryRemove(blocks) || tryMove(blocks)) {
        return;
    }
    beginResetModel();
    _blocks = blocks;
    endResetModel();
}

void BlockListModel::setBlock(int row, const Block& block)
{
    Block& shown = _blocks[size_t(row)];
    if (shown == block) {
        return;
    }
    const bool sameId = shown.id() == block.id();
    shown = block;
    // An empty role list tells views that every role may have changed, which a new id requires.
    emitRow(row, sameId ? QList<int>{NameRole, DescriptionRole, IconRole, ColorRole} : QList<int>{});
}

bool BlockListModel::tryInPlace(const std::vector<Block>& blocks)
{
    if (blocks.size() != _blocks.size()) {
        return false;
    }
    // All ids are compared before the first write, so a mismatch halfway leaves nothing half
    // updated.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].id() != _blocks[i].id()) {
            return false;
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!(blocks[i] == _blocks[i])) {
            _blocks[i] = blocks[i];
            emitRow(int(i), {NameRole, DescriptionRole, IconRole, ColorRole});
        }
    }
    return true;
}

namespace {

// The length of the common run of ids at the front of `a` and `b`.
size_t commonPrefix(const std::vector<Block>& a, const std::vector<Block>& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n].id() == b[n].id()) {
        ++n;
    }
    return n;
}

// Whether a[from..] and b[to..] hold the same ids.
bool sameTail(const std::vector<Block>& a, size_t from, const std::vector<Block>& b, size_t to)
{
    // The subtraction is unsigned, so callers must keep both offsets within their lists; the size
    // checks in tryInsert() and tryRemove() see to that.
    if (a.size() - from != b.size() - to) {
        return false;
    }
    return std::equal(a.begin() + qsizetype(from), a.end(), b.begin() + qsizetype(to),
                      [](const Block& x, const Block& y) { return x.id() == y.id(); });
}

}  // namespace

bool BlockListModel::tryInsert(const std::vector<Block>& blocks)
{
    if (blocks.size() != _blocks.size() + 1) {
        return false;
    }
    // Shown A B C, new A X B C: the common prefix is 1, the old tail from 1 equals the new one
    // from 2, so row 1 is inserted.
    const size_t at = commonPrefix(_blocks, blocks);
    if (!sameTail(_blocks, at, blocks, at + 1)) {
        return false;
    }
    beginInsertRows({}, int(at), int(at));
    _blocks.insert(_blocks.begin() + qsizetype(at), blocks[at]);
    endInsertRows();
    // A row put in at or above the selected one pushes it down, so the mark stays on the same
    // block.
    if (_selected && *_selected >= int(at)) {
        ++*_selected;
    }
    return tryInPlace(blocks);
}

bool BlockListModel::tryRemove(const std::vector<Block>& blocks)
{
    if (blocks.size() + 1 != _blocks.size()) {
        return false;
    }
    const size_t at = commonPrefix(_blocks, blocks);
    if (!sameTail(_blocks, at + 1, blocks, at)) {
        return false;
    }
    beginRemoveRows({}, int(at), int(at));
    _blocks.erase(_blocks.begin() + qsizetype(at));
    endRemoveRows();
    if (_selected == int(at)) {
        _selected.reset();
    } else if (_selected && *_selected > int(at)) {
        --*_selected;
    }
    return tryInPlace(blocks);
}

bool BlockListModel::tryMove(const std::vector<Block>& blocks)
{
    if (blocks.size() != _blocks.size()) {
        return false;
    }
    const size_t first = commonPrefix(_blocks, blocks);
    size_t last = blocks.size();
    while (last > first && _blocks[last - 1].id() == blocks[last - 1].id()) {
        --last;
    }
    // With equal sizes, a span of one row is a replaced block, not a move.
    if (last - first < 2) {
        return false;
    }
    --last;  // the changed span is [first, last]
    const auto sameIds = [&](size_t oldFrom, size_t newFrom, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            if (_blocks[oldFrom + k].id() != blocks[newFrom + k].id()) {
                return false;
            }
        }
        return true;
    };
    size_t from = 0;
    size_t to = 0;
    // A B C D becoming A C D B gives first 1 and last 3: old row 1 is new row 3, and C D match one
    // row higher.
    if (_blocks[first].id() == blocks[last].id() && sameIds(first + 1, first, last - first)) {
        from = first;  // moved down
        to = last;
    } else if (_blocks[last].id() == blocks[first].id() && sameIds(first, first + 1, last - first)) {
        from = last;  // moved up
        to = first;
    } else {
        return false;
    }
    // The destination counts the rows before the moved one is taken out.
    beginMoveRows({}, int(from), int(from), {}, int(to > from ? to + 1 : to));
    Block moved = _blocks[from];
    _blocks.erase(_blocks.begin() + qsizetype(from));
    _blocks.insert(_blocks.begin() + qsizetype(to), std::move(moved));
    endMoveRows();
    if (_selected) {
        // For a move from 1 to 3, selection 1 becomes 3, while 2 and 3 become 1 and 2.
        int s = *_selected;
        if (s == int(from)) {
            s = int(to);
        } else if (from < to && s > int(from) && s <= int(to)) {
            --s;
        } else if (to < from && s >= int(to) && s < int(from)) {
            ++s;
        }
        _selected = s;
    }
    return tryInPlace(blocks);
}

void BlockListModel::setSelection(std::optional<int> selected, bool running)
{
    // Checked against the rows held now, so a changed program must go through setBlocks() first.
    if (selected && (*selected < 0 || *selected >= rowCount())) {
        selected.reset();
    }
    const std::optional<int> before = _selected;
    const bool wasRunning = _running;
    _selected = selected;
    _running = running;
    const QList<int> roles{SelectedRole, ExecutingRole};
    if (before != selected) {
        if (before) {
            emitRow(*before, roles);
        }
        if (selected) {
            emitRow(*selected, roles);
        }
    } else if (selected && wasRunning != running) {
        emitRow(*selected, roles);
    }
}

void BlockListModel::emitRow(int row, const QList<int>& roles)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}
