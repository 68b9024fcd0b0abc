/*
 * Turns the plugin manager's state into card rows for a QML list and passes button presses back to
 * the manager. Data flows one way: a provider change runs sync(), which converts each plugin view
 * to a row, lets the model work out the smallest update and then emits changed(). Commands flow
 * the other way as spawned tasks that the page does not wait for. The cards are therefore never
 * edited by a command itself; they change only when sync() reads new state.
 */
#include "workstation_plugin_center_screen.h"

#include "navigation/app_navigator.h"
#include "providers/workstation_plugin_provider.h"
#include "screens/function_panel_screen.h"
#include "utils/guarded_zone.h"
#include "widgets/global_status_bar_state.h"

// Flattens one view into display-ready values, so the model and delegates need no plugin logic.
// The can... flags are copied as they are; the decision belongs to whoever built the view.
PluginCardRow PluginCardRow::fromView(const WorkstationPluginView& view)
{
    const WorkstationPluginManifest& m = view.manifest;
    PluginCardRow row;
    row.pluginId = m.pluginId;
    row.name = m.name;
    // Only an absent summary falls back to the description; one that is present but empty stays
    // empty.
    row.subtitle = m.summary.value_or(m.description);
    row.categoryLabel = workstationPluginCategoryLabel(m.category);
    row.categoryColor = WorkstationPluginCenterScreenState::categoryColor(m.category);
    row.versionChip = QStringLiteral("版本 ") + m.version;
    if (view.installedRecord) {
        row.installedChip = QStringLiteral("已安装 ") + view.installedRecord->version;
    }
    // Trimming makes a message of only spaces equal to no message, so a view can test for an empty
    // string.
    row.message = view.message.value_or(QString()).trimmed();
    row.statusLabel = workstationPluginStatusLabel(view.status);
    row.statusColor = FunctionPanelScreenState::pluginStatusColor(view.status);
    row.canInstall = view.canInstall;
    row.canStart = view.canStart;
    row.canStop = view.canStop;
    row.canUninstall = view.canUninstall;
    row.canUpdate = view.canUpdate;
    return row;
}

int PluginCardModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows exist only under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant PluginCardModel::data(const QModelIndex& index, int role) const
{
    // The range test comes before the cast to size_t, which would turn a negative row into a huge
    // index.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(_rows.size())) {
        return {};
    }
    const PluginCardRow& r = _rows[size_t(index.row())];
    switch (role) {
    case PluginIdRole:
        return r.pluginId;
    case NameRole:
        return r.name;
    case SubtitleRole:
        return r.subtitle;
    case CategoryLabelRole:
        return r.categoryLabel;
    case CategoryColorRole:
        return r.categoryColor;
    case VersionChipRole:
        return r.versionChip;
    case InstalledChipRole:
        return r.installedChip;
    case MessageRole:
        return r.message;
    case StatusLabelRole:
        return r.statusLabel;
    case StatusColorRole:
        return r.statusColor;
    case CanInstallRole:
        return r.canInstall;
    case CanStartRole:
        return r.canStart;
    case CanStopRole:
        return r.canStop;
    case CanUninstallRole:
        return r.canUninstall;
    case CanUpdateRole:
        return r.canUpdate;
    default:
        return {};
    }
}

QHash<int, QByteArray> PluginCardModel::roleNames() const
{
    // These names are what QML delegates bind to. A new role needs an entry here and a case in
    // data(), or it reads as undefined.
    return {{PluginIdRole, "pluginId"},          {NameRole, "name"},
            {SubtitleRole, "subtitle"},          {CategoryLabelRole, "categoryLabel"},
            {CategoryColorRole, "categoryColor"}, {VersionChipRole, "versionChip"},
            {InstalledChipRole, "installedChip"}, {MessageRole, "message"},
            {StatusLabelRole, "statusLabel"},    {StatusColorRole, "statusColor"},
            {CanInstallRole, "canInstall"},      {CanStartRole, "canStart"},
            {CanStopRole, "canStop"},            {CanUninstallRole, "canUninstall"},
            {CanUpdateRole, "canUpdate"}};
}

// Compares plugin ids position by position to choose between a full reset and single-row updates.
// Going from A, B to B, A resets the list, while A, B with a new status for B sends one
// dataChanged for row 1. Sparing the reset lets a view keep its delegates and scroll position
// during ordinary status changes.
void PluginCardModel::apply(const std::vector<PluginCardRow>& rows)
{
    // The size test must come first: it stops the loop from reading _rows past its end when the
    // new list is longer.
    bool sameIds = rows.size() == _rows.size();
    for (size_t i = 0; sameIds && i < rows.size(); ++i) {
        sameIds = rows[i].pluginId == _rows[i].pluginId;
    }
    if (!sameIds) {
        // The catalog itself changed: a new list.
        beginResetModel();
        // The rows may be replaced only between the begin and end calls, so that views drop their
        // old indexes first.
        _rows = rows;
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // Depends on the row's equality operator: a field it ignores would not refresh on screen.
        if (!(rows[i] == _rows[i])) {
            _rows[i] = rows[i];
            // With no role list given, views treat every role of the row as changed.
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
}

WorkstationPluginCenterScreenState::WorkstationPluginCenterScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    if (_scope) {
        _watch = _scope->listen(workstationPluginManagerProvider, this, [this] { sync(); });
    }
    // Fills the cards at once instead of waiting for the first provider change.
    sync();
}

QColor WorkstationPluginCenterScreenState::categoryColor(WorkstationPluginCategory category)
{
    switch (category) {
    case WorkstationPluginCategory::coreWorkstation:
        return status_colors::lightBlueAccent;
    case WorkstationPluginCategory::nativeHelper:
        return status_colors::greenAccent;
    case WorkstationPluginCategory::optionalBackend:
        return status_colors::orangeAccent;
    }
    // Reached only by a value outside the listed cases. Leaving out a default label lets the
    // compiler warn when a new category is not handled.
    return status_colors::lightBlueAccent;
}

void WorkstationPluginCenterScreenState::sync()
{
    if (!_scope) {
        return;
    }
    // The state is copied into a member first, so the rows and whatever changed() triggers work
    // from the same snapshot.
    _state = _scope->read(workstationPluginManagerProvider);
    std::vector<PluginCardRow> rows;
    for (const WorkstationPluginView& view : _state.plugins) {
        rows.push_back(PluginCardRow::fromView(view));
    }
    // Applied before changed(), so handlers of that signal already see the new rows.
    _cards.apply(rows);
    emit changed();
}

WorkstationPluginManagerNotifier* WorkstationPluginCenterScreenState::notifier() const
{
    // Looked up on each call and not cached; null means the scope is gone, and the commands below
    // then do nothing.
    return _scope ? &_scope->get(workstationPluginManagerProvider) : nullptr;
}

void WorkstationPluginCenterScreenState::refresh()
{
    if (auto* n = notifier()) {
        // The task is spawned and not awaited, so this returns before the refresh has finished.
        guarded_zone::spawn(n->refresh());
    }
}

void WorkstationPluginCenterScreenState::install(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->installPlugin(pluginId));
    }
}

void WorkstationPluginCenterScreenState::start(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->startPlugin(pluginId));
    }
}

void WorkstationPluginCenterScreenState::stop(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->stopPlugin(pluginId));
    }
}

void WorkstationPluginCenterScreenState::restart(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->restartPlugin(pluginId));
    }
}

void WorkstationPluginCenterScreenState::update(const QString& pluginId)
{
    // An update takes the same path as an install, with nothing but the id passed on.
    install(pluginId);
}

void WorkstationPluginCenterScreenState::uninstall(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->uninstallPlugin(pluginId));
    }
}

void WorkstationPluginCenterScreenState::rollback(const QString& pluginId)
{
    if (auto* n = notifier()) {
        guarded_zone::spawn(n->rollbackPlugin(pluginId));
    }
}
