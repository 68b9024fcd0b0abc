#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

// The joint page's six cards as stable rows: a new state changes the texts in place, and only
// the rows and roles whose values really changed are announced.
class JointCardsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        JointRole = Qt::UserRole + 1,
        DegreesRole,
        AngleTextRole,
        MinRole,
        MaxRole,
        VelocityTextRole,
        TorqueTextRole,
    };

    struct Card {
        int joint = 0;
        double degrees = 0;
        QString angleText;
        double min = 0;
        double max = 0;
        QString velocityText;
        QString torqueText;
    };
    using Cards = std::array<Card, 6>;

    explicit JointCardsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Cards& cards() const { return _cards; }
    void update(const Cards& cards);

private:
    Cards _cards;
};
