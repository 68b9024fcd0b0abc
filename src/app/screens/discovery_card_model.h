#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One arm on a card: the quick card's, the single card's, or a row of a host card.
struct DiscoveryArmEntry {
    Q_GADGET
    Q_PROPERTY(QString serial MEMBER serial)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString serialLine MEMBER serialLine)
    Q_PROPERTY(QString configLine MEMBER configLine)
    Q_PROPERTY(bool favorite MEMBER favorite)
public:
    QString serial;
    QString name;
    QString serialLine;
    QString configLine;
    bool favorite = false;

    bool operator==(const DiscoveryArmEntry&) const = default;
};

// One card of the connection page. `arm` is the quick and single cards' arm, `serials` the
// host card's rows; the texts are ready to show.
struct DiscoveryCardRow {
    enum class Kind { quick, single, host };

    QString key;
    Kind kind = Kind::single;
    DiscoveryArmEntry arm;
    QString firstLine;
    QString hostName;
    bool showHostLine = false;
    QString hostLine;
    QString ipSummary;
    QString firmwareSummary;
    bool highlighted = false;
    bool otaCapable = false;
    bool upgrading = false;
    QString firmwareLabel;
    QString countLine;
    QList<DiscoveryArmEntry> serials;

    bool operator==(const DiscoveryCardRow&) const = default;
};

// The cards of the connection page, keyed: a refresh updates rows in place, moves, inserts
// and removes by key, so a card's delegate (and its expanded state) survives the frequent
// mDNS updates.
class DiscoveryCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by DiscoveryScreenState")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        KeyRole = Qt::UserRole + 1,
        KindRole,
        SerialRole,
        NameRole,
        SerialLineRole,
        ConfigLineRole,
        FavoriteRole,
        FirstLineRole,
        HostNameRole,
        ShowHostLineRole,
        HostLineRole,
        IpSummaryRole,
        FirmwareSummaryRole,
        HighlightedRole,
        OtaCapableRole,
        UpgradingRole,
        FirmwareLabelRole,
        CountLineRole,
        SerialsRole,
        ExpandedRole,
    };

    using Row = DiscoveryCardRow;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "quick", "single" or "host", as the view's delegate chooser reads it.
    static QString kindName(DiscoveryCardRow::Kind kind);

    // Brings the rows to `rows` (keys unique) with the fewest structural changes.
    void setRows(const QList<Row>& rows);

    const QList<Row>& rows() const { return _rows; }
    int indexOfKey(const QString& key) const;
    bool isExpanded(const QString& key) const { return _expanded.contains(key); }
    Q_INVOKABLE void setExpanded(const QString& key, bool expanded);

signals:
    void countChanged();

private:
    void replaceRow(int at, const Row& wanted);

    QList<Row> _rows;
    QSet<QString> _expanded;
};
