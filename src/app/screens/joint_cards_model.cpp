/*
 * Serves six joint cards to a Qt view as a list of fixed length. update() receives a complete new
 * set, copies the differing fields into the stored array and emits dataChanged() for those rows
 * and roles, and data() answers the view from that same array. Rows are not inserted or removed,
 * so the view keeps its delegates.
 */
#include "joint_cards_model.h"

JointCardsModel::JointCardsModel(QObject* parent) : QAbstractListModel(parent)
{
    // Joints count from 1, so row 0 reads as joint 1 even before the first update().
    for (int i = 0; i < int(_cards.size()); ++i) {
        _cards[size_t(i)].joint = i + 1;
    }
}

int JointCardsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : int(_cards.size());
}

QVariant JointCardsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Card& card = _cards[size_t(index.row())];
    switch (role) {
    case JointRole:
        return card.joint;
    case DegreesRole:
        return card.degrees;
    case AngleTextRole:
        return card.angleText;
    case MinRole:
        return card.min;
    case MaxRole:
        return card.max;
    case VelocityTextRole:
        return card.velocityText;
    case TorqueTextRole:
        return card.torqueText;
    default:
        return {};
    }
}

QHash<int, QByteArray> JointCardsModel::roleNames() const
{
    return {
        {JointRole, "joint"},
        {DegreesRole, "degrees"},
        {AngleTextRole, "angleText"},
        {MinRole, "minDegrees"},
        {MaxRole, "maxDegrees"},
        {VelocityTextRole, "velocityText"},
        {TorqueTextRole, "torqueText"},
    };
}

void JointCardsModel::update(const Cards& cards)
{
    for (size_t row = 0; row < cards.size(); ++row) {
        const Card& now = cards[row];
        Card& was = _cards[row];
        QList<int> roles;
        auto take = [&roles](auto& field, const auto& value, int role) {
            // The comparison is exact, so a NaN would differ from itself and be announced on each
            // update.
            if (!(field == value)) {
                field = value;
                roles << role;
            }
        };
        take(was.joint, now.joint, JointRole);
        take(was.degrees, now.degrees, DegreesRole);
        take(was.angleText, now.angleText, AngleTextRole);
        take(was.min, now.min, MinRole);
        take(was.max, now.max, MaxRole);
        take(was.velocityText, now.velocityText, VelocityTextRole);
        take(was.torqueText, now.torqueText, TorqueTextRole);
        if (!roles.isEmpty()) {
            const QModelIndex at = index(int(row));
            // Emitted after the whole row is written, because a directly connected slot reads the
            // new values back through data().
            emit dataChanged(at, at, roles);
        }
    }
}
