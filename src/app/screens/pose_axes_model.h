#pragma once

#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>

// Rows of the pose page's six axes (X, Y, Z, RX, RY, RZ) over a range of them. The rows stay in
// place as values change: only the row whose value moved is announced, so a slider being
// dragged is never rebuilt under the pointer.
class PoseAxesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        AxisRole = Qt::UserRole + 1,
        LabelRole,
        CardTitleRole,
        ValueRole,
        CardTextRole,
        SliderTextRole,
        MinRole,
        MaxRole,
        ColorRole,
    };
    using Values = std::array<double, 6>;

    PoseAxesModel(int firstAxis, int count, const Values& values, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const Values& values);

    // Everything one axis shows for a value, keyed by the role names.
    static QVariantMap describe(int axis, double value);

private:
    int _first;
    int _count;
    Values _values;
};
