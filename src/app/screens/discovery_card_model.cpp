/*
 * Serves the connection page's cards to QML as a flat list and carries each refresh over as small
 * row changes, so that delegates are kept. setRows() walks the wanted list, finding each card by
 * key through indexOfKey() and updating, moving or inserting it. The expanded state is held beside
 * the rows in a set of keys, which is why replacing a row's content leaves it alone.
 */
#include "screens/discovery_card_model.h"

#include <QVariantList>

int DiscoveryCardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QString DiscoveryCardModel::kindName(DiscoveryCardRow::Kind kind)
{
    switch (kind) {
    case DiscoveryCardRow::Kind::quick:
        return QStringLiteral("quick");
    case DiscoveryCardRow::Kind::single:
        return QStringLiteral("single");
    case DiscoveryCardRow::Kind::host:
        return QStringLiteral("host");
    }
    return {};
}

QVariant DiscoveryCardModel::data(const QModelIndex& index, int role) const
{
    // A stale or foreign index gets an empty variant instead of reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size()) {
        return {};
    }
    const Row& row = _rows.at(index.row());
    switch (role) {
    case KeyRole:
        return row.key;
    case KindRole:
        return kindName(row.kind);
    case SerialRole:
        return row.arm.serial;
    case NameRole:
        return row.arm.name;
    case SerialLineRole:
        return row.arm.serialLine;
    case ConfigLineRole:
        return row.arm.configLine;
    case FavoriteRole:
        return row.arm.favorite;
    case FirstLineRole:
        return row.firstLine;
    case HostNameRole:
        return row.hostName;
    case ShowHostLineRole:
        return row.showHostLine;
    case HostLineRole:
        return row.hostLine;
    case IpSummaryRole:
        return row.ipSummary;
    case FirmwareSummaryRole:
        return row.firmwareSummary;
    case HighlightedRole:
        return row.highlighted;
    case OtaCapableRole:
        return row.otaCapable;
    case UpgradingRole:
        return row.upgrading;
    case FirmwareLabelRole:
        return row.firmwareLabel;
    case CountLineRole:
        return row.countLine;
    // Each entry is wrapped in a variant, so that a delegate can read the gadget's properties by
    // name.
    case SerialsRole: {
        QVariantList serials;
        for (const DiscoveryArmEntry& entry : row.serials) {
            serials.append(QVariant::fromValue(entry));
        }
        return serials;
    }
    case ExpandedRole:
        return _expanded.contains(row.key);
    default:
        return {};
    }
}

QHash<int, QByteArray> DiscoveryCardModel::roleNames() const
{
    return {
        {KeyRole, "key"},
        {KindRole, "kind"},
        {SerialRole, "serial"},
        {NameRole, "name"},
        {SerialLineRole, "serialLine"},
        {ConfigLineRole, "configLine"},
        {FavoriteRole, "favorite"},
        {FirstLineRole, "firstLine"},
        {HostNameRole, "hostName"},
        {ShowHostLineRole, "showHostLine"},
        {HostLineRole, "hostLine"},
        {IpSummaryRole, "ipSummary"},
        {FirmwareSummaryRole, "firmwareSummary"},
        {HighlightedRole, "highlighted"},
        {OtaCapableRole, "otaCapable"},
        {UpgradingRole, "upgrading"},
        {FirmwareLabelRole, "firmwareLabel"},
        {CountLineRole, "countLine"},
        {SerialsRole, "serials"},
        {ExpandedRole, "expanded"},
    };
}

int DiscoveryCardModel::indexOfKey(const QString& key) const
{
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).key == key) {
            return i;
        }
    }
    // setRows() relies on -1 being below each position: it fails both of its tests and leads to
    // the insert.
    return -1;
}

void DiscoveryCardModel::replaceRow(int at, const Row& wanted)
{
    if (_rows[at] != wanted) {
        _rows[at] = wanted;
        // Without a role list the signal stands for all roles; an equal row stays silent and its
        // bindings are not evaluated again.
        emit dataChanged(index(at), index(at));
    }
}

void DiscoveryCardModel::setRows(const QList<Row>& rows)
{
    const int before = int(_rows.size());
    // After step i, rows 0 to i match the wanted ones. From A, B, C to C, A, D: C moves from 2 to
    // 0, A is then already at 1, D is inserted at 2, and B is left at 3 for the removal below.
    // Unique keys ensure that a found row is never before i.
    for (int i = 0; i < rows.size(); ++i) {
        const Row& wanted = rows.at(i);
        const int at = indexOfKey(wanted.key);
        if (at == i) {
            replaceRow(i, wanted);
            continue;
        }
        if (at > i) {
            // Rows only move up, where Qt's destination row equals the final index; a move down
            // would need one more.
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
            replaceRow(i, wanted);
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
    // A card that disappears and comes back later therefore starts collapsed.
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
    // A key without a card is still remembered, until the next setRows() drops it or finds its
    // card.
    if (at >= 0) {
        emit dataChanged(index(at), index(at), {ExpandedRole});
    }
}
