#pragma once

#include <QObject>
#include <QVariant>

#include <concepts>
#include <functional>
#include <utility>

class ProviderScope;

// Base of every app-wide cell: one value, a change signal for C++ and QML.
class CellBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant value READ variantValue NOTIFY changed)
public:
    explicit CellBase(QString id) : _id(std::move(id)) {}
    const QString& id() const { return _id; }
    virtual QVariant variantValue() const { return {}; }

    // Users that keep an auto-dispose cell alive; maintained by ProviderScope.
    int listenerCount() const { return _listeners; }

signals:
    void changed();

private:
    friend class ProviderScope;
    friend class CellSubscription;
    QString _id;
    int _listeners = 0;
};

template <class T>
QVariant cellValueToVariant(const T& v)
{
    if constexpr (std::is_copy_constructible_v<T>) {
        return QVariant::fromValue(v);
    } else {
        return {};
    }
}

// A cell holding a value of T. Writing a value equal to the current one notifies nobody.
template <class T>
class Cell : public CellBase {
public:
    using ValueType = T;
    Cell(QString id, T initial) : CellBase(std::move(id)), _value(std::move(initial)) {}

    const T& value() const { return _value; }

    void set(T v)
    {
        if constexpr (std::equality_comparable<T>) {
            if (v == _value) {
                return;
            }
        }
        _value = std::move(v);
        emit changed();
    }

    template <class F>
    void update(F&& f)
    {
        set(std::forward<F>(f)(_value));
    }

    QVariant variantValue() const override { return cellValueToVariant(_value); }

protected:
    T _value;
};
