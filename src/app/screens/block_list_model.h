#pragma once

#include "models/block.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

// The rows of the block list, keyed by block id. It follows the page's program one edit at a
// time: a changed block is one dataChanged row, an added, removed or moved block one insert,
// remove or move, so the view keeps every other row (and its drag) as it is.
class BlockListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the block programming page")
public:
    enum Role {
        BlockIdRole = Qt::UserRole + 1,
        NameRole,
        DescriptionRole,
        IconRole,
        ColorRole,
        SelectedRole,
        ExecutingRole,
    };

    explicit BlockListModel(QObject* parent = nullptr);

    // Reports the step from the rows shown to `blocks`: rows whose block changed in place, one
    // inserted, removed or moved row, or else a reset.
    void setBlocks(const std::vector<Block>& blocks);
    // The block at `row` (in range) became `block`: one dataChanged row when it differs,
    // without looking at the other rows.
    void setBlock(int row, const Block& block);
    // The selected row (or none) and whether a run goes; only the rows whose marks change are
    // reported.
    void setSelection(std::optional<int> selected, bool running);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    bool tryInPlace(const std::vector<Block>& blocks);
    bool tryInsert(const std::vector<Block>& blocks);
    bool tryRemove(const std::vector<Block>& blocks);
    bool tryMove(const std::vector<Block>& blocks);
    void emitRow(int row, const QList<int>& roles = {});

    std::vector<Block> _blocks;
    std::optional<int> _selected;
    bool _running = false;
};
