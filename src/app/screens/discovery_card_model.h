#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The cards of the connection page, keyed: a refresh updates rows in place, moves, inserts
// and removes by key, so a card's delegate (and its expanded state) survives the frequent
// mDNS updates.
class DiscoveryCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by DiscoveryScreenState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles { KeyRole = Qt::UserRole + 1, CardRole, ExpandedRole };

    struct Row {
        QString key;
        QVariantMap card;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows to `rows` (keys unique) with the fewest structural changes.
    void setRows(const QList<Row>& rows);

    const QList<Row>& rows() const { return _rows; }
    int indexOfKey(const QString& key) const;
    bool isExpanded(const QString& key) const { return _expanded.contains(key); }
    Q_INVOKABLE void setExpanded(const QString& key, bool expanded);

signals:
    void countChanged();

private:
    QList<Row> _rows;
    QSet<QString> _expanded;
};
