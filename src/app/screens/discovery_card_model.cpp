#include "screens/discovery_card_model.h"

int DiscoveryCardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant DiscoveryCardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size()) {
        return {};
    }
    const Row& row = _rows.at(index.row());
    switch (role) {
    case KeyRole:
        return row.key;
    case CardRole:
        return row.card;
    case ExpandedRole:
        return _expanded.contains(row.key);
    default:
        return {};
    }
}

QHash<int, QByteArray> DiscoveryCardModel::roleNames() const
{
    return {{KeyRole, "key"}, {CardRole, "card"}, {ExpandedRole, "expanded"}};
}

int DiscoveryCardModel::indexOfKey(const QString& key) const
{
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).key == key) {
            return i;
        }
    }
    return -1;
}

void DiscoveryCardModel::setRows(const QList<Row>& rows)
{
    const int before = int(_rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const Row& wanted = rows.at(i);
        const int at = indexOfKey(wanted.key);
        if (at == i) {
            if (_rows[i].card != wanted.card) {
                _rows[i].card = wanted.card;
                emit dataChanged(index(i), index(i), {CardRole});
            }
            continue;
        }
        if (at > i) {
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
            if (_rows[i].card != wanted.card) {
                _rows[i].card = wanted.card;
                emit dataChanged(index(i), index(i), {CardRole});
            }
            continue;
        }
        beginInsertRows({}, i, i);
        _rows.insert(i, wanted);
        endInsertRows();
    }
    if (_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(_rows.size()) - 1);
        _rows.resize(rows.size());
        endRemoveRows();
    }
    // Forget the expanded state of cards that are gone.
    QSet<QString> keys;
    for (const Row& row : _rows) {
        keys.insert(row.key);
    }
    _expanded.intersect(keys);
    if (before != _rows.size()) {
        emit countChanged();
    }
}

void DiscoveryCardModel::setExpanded(const QString& key, bool expanded)
{
    if (expanded == _expanded.contains(key)) {
        return;
    }
    if (expanded) {
        _expanded.insert(key);
    } else {
        _expanded.remove(key);
    }
    const int at = indexOfKey(key);
    if (at >= 0) {
        emit dataChanged(index(at), index(at), {ExpandedRole});
    }
}
