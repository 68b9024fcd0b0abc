/*
 * Presents plug-in state to QML in two parts. The loading flag, error text and spinner flag are
 * worked out on demand from one stored manager state and share the changed() signal, while the
 * cards live in a list model whose property is constant, so a view binds to the model once and
 * then follows the model's own row signals. Each operation names its plug-in by id, the same key
 * that identifies a card; refresh() concerns the whole list and takes none.
 */
#pragma once

#include "models/workstation_plugin_state.h"
#include "providers/core/provider_scope.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

class WorkstationPluginManagerNotifier;

// One card of the capability centre, as the view shows it.
struct PluginCardRow {
    QString pluginId;
    QString name;
    QString subtitle;
    QString categoryLabel;
    QColor categoryColor;
    QString versionChip;
    QString installedChip;  // empty when not installed
    QString message;
    QString statusLabel;
    QColor statusColor;
    // The flags start false, so a row that has not been filled in offers no action.
    bool canInstall = false;
    bool canStart = false;
    bool canStop = false;
    bool canUninstall = false;
    bool canUpdate = false;

    // Compares field by field, so two rows that differ only in statusColor are unequal. A field
    // added to the struct joins the comparison without further code.
    bool operator==(const PluginCardRow&) const = default;
    static PluginCardRow fromView(const WorkstationPluginView& view);
};

// The cards keyed by plug-in id: rows that stay are updated in place, so the list keeps its
// scroll position while statuses change.
class PluginCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        // Qt::UserRole is 256, so the roles run from 257 upwards and stay clear of Qt's built-in
        // ones.
        PluginIdRole = Qt::UserRole + 1,
        NameRole,
        SubtitleRole,
        CategoryLabelRole,
        CategoryColorRole,
        VersionChipRole,
        InstalledChipRole,
        MessageRole,
        StatusLabelRole,
        StatusColorRole,
        CanInstallRole,
        CanStartRole,
        CanStopRole,
        CanUninstallRole,
        CanUpdateRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void apply(const std::vector<PluginCardRow>& rows);
    // Gives a reference to the live rows, not a snapshot: a later apply() may change what it
    // shows.
    const std::vector<PluginCardRow>& rows() const { return _rows; }

private:
    std::vector<PluginCardRow> _rows;
};

// The capability centre "能力中心": the plug-in state as cards and the seven operations.
class WorkstationPluginCenterScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool showListSpinner READ showListSpinner NOTIFY changed)
    Q_PROPERTY(PluginCardModel* cards READ cards CONSTANT)
public:
    // Uses ProviderScope::current().
    explicit WorkstationPluginCenterScreenState(QObject* parent = nullptr);

    bool isLoading() const { return _state.isLoading; }
    // An absent error and one of blanks only both come out as an empty string.
    QString errorMessage() const { return _state.errorMessage.value_or(QString()).trimmed(); }
    // Covers only loading with nothing to show: with 0 plug-ins the spinner appears, with 3
    // already listed a reload leaves the cards in view.
    bool showListSpinner() const { return _state.isLoading && _state.plugins.isEmpty(); }
    PluginCardModel* cards() { return &_cards; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install(const QString& pluginId);
    Q_INVOKABLE void start(const QString& pluginId);
    Q_INVOKABLE void stop(const QString& pluginId);
    Q_INVOKABLE void restart(const QString& pluginId);
    Q_INVOKABLE void update(const QString& pluginId);
    Q_INVOKABLE void uninstall(const QString& pluginId);
    Q_INVOKABLE void rollback(const QString& pluginId);

    static QColor categoryColor(WorkstationPluginCategory category);

signals:
    void changed();

private:
    void sync();
    WorkstationPluginManagerNotifier* notifier() const;

    // Becomes null when the scope is destroyed, so it has to be tested before each use.
    QPointer<ProviderScope> _scope;
    CellSubscription _watch;
    WorkstationPluginManagerState _state;
    PluginCardModel _cards;
};
