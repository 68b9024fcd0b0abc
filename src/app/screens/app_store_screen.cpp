/*
 * Keeps a fixed list of built-in block programs, built once with the state object, and turns it
 * into the cards and the confirmation flow of the store page. A change of query makes QML reread
 * the cards, which are filtered copies that each carry their position in the full list. That
 * position comes back through openLocalTask, so it stays valid whatever the filter hides. The
 * coroutine behind it asks the navigator for confirmation, then hands the program over as
 * serialized text while the store page is replaced.
 */
#include "app_store_screen.h"

#include "navigation/app_navigator.h"
#include "utils/guarded_zone.h"

#include <QVariantMap>

namespace {
// Shared by every built-in program, so a query found in this text matches all of them.
const QString localAuthor = QStringLiteral("本地精选");

// y is fixed at 0.0, so the built-in moves differ only in x, z and planning mode.
Json pose(double x, double z, const char* planMode)
{
    return Json{{"x", x}, {"y", 0.0}, {"z", z}, {"planMode", planMode}};
}

Json waitFor(double seconds)
{
    return Json{{"seconds", seconds}};
}

// Lowers only the text: the caller must pass the query already lowered, since an upper-case "B"
// would never be found in "abc".
bool containsFolded(const QString& text, const QString& lowered)
{
    return text.toLower().contains(lowered);
}

// Built outside the coroutine: GCC 12 cannot hold these temporaries in a coroutine frame.
ConfirmRequest detailsRequest(const Program& program)
{
    QStringList lines{QStringLiteral("来源: 本地精选任务"), QStringLiteral("作者: ") + program.author()};
    // The description is optional; without one its line is left out, not shown blank.
    if (program.description()) {
        lines << QStringLiteral("描述: ") + *program.description();
    }
    lines << QStringLiteral("积木数量: ") + QString::number(program.blocks().size());
    ConfirmRequest request;
    request.title = QStringLiteral("使用 \"") + program.name() + QLatin1Char('"');
    request.message = lines.join(QLatin1Char('\n'));
    request.confirmText = QStringLiteral("下载并使用");
    return request;
}
}  // namespace

AppStoreScreenState::AppStoreScreenState(QObject* parent) : QObject(parent), _localApps(buildLocalApps()) {}

std::vector<Program> AppStoreScreenState::buildLocalApps()
{
    using T = BlockType;
    // Read once, so all the programs carry the same instant in both of their time arguments.
    const IsoDateTime now = IsoDateTime::nowLocal();
    const auto make = [&](const char* id, const char* name, const char* description, std::vector<Block> blocks) {
        return Program(QString::fromUtf8(id), QString::fromUtf8(name), localAuthor, QString::fromUtf8(description),
                       std::move(blocks), now, now);
    };
    // Block ids are numbered from "1" within each program, so they are unique there but not across
    // the list.
    return {
        make("local_pick_place", "抓取演示", "移动到目标点，闭合夹爪，再抬起并回到上方等待位。",
             {Block(QStringLiteral("1"), T::backToInitial),
              Block(QStringLiteral("2"), T::moveToPose, pose(180.0, 180.0, "joint")),
              Block(QStringLiteral("3"), T::moveToPose, pose(180.0, 110.0, "joint")),
              Block(QStringLiteral("4"), T::gripper, Json{{"position", 0.0}}),
              Block(QStringLiteral("5"), T::wait, waitFor(0.8)),
              Block(QStringLiteral("6"), T::moveToPose, pose(180.0, 220.0, "joint"))}),
        make("local_cartesian_line", "直线探点", "使用 Cartesian 规划做一次前进、停留、回退的直线探点动作。",
             {Block(QStringLiteral("1"), T::setSpeed, Json{{"mode", "safe"}}),
              Block(QStringLiteral("2"), T::moveToPose, pose(220.0, 180.0, "cartesian")),
              Block(QStringLiteral("3"), T::wait, waitFor(1.0)),
              Block(QStringLiteral("4"), T::moveToPose, pose(260.0, 180.0, "cartesian")),
              Block(QStringLiteral("5"), T::wait, waitFor(1.0)),
              Block(QStringLiteral("6"), T::moveToPose, pose(220.0, 180.0, "cartesian"))}),
        make("local_reset", "快速归位", "将机械臂回到初始位，再等待一小段时间方便继续操作。",
             {Block(QStringLiteral("1"), T::backToInitial), Block(QStringLiteral("2"), T::wait, waitFor(1.0))}),
    };
}

std::vector<Program> AppStoreScreenState::filteredApps(const std::vector<Program>& apps, const QString& query)
{
    // Trimming comes before the emptiness test, so a query of spaces counts as blank, and "  ABC "
    // searches for "abc".
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return apps;
    }
    std::vector<Program> found;
    for (const Program& program : apps) {
        // One condition over all three fields adds a program once, even when several of them
        // match.
        if (containsFolded(program.name(), q) || containsFolded(program.author(), q) ||
            (program.description() && containsFolded(*program.description(), q))) {
            found.push_back(program);
        }
    }
    return found;
}

QUrl AppStoreScreenState::blockProgrammingPage()
{
    return QUrl(QStringLiteral("qrc:/Quillmoor/screens/BlockProgrammingScreen.qml"));
}

void AppStoreScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

void AppStoreScreenState::setSearchQuery(const QString& query)
{
    // This signal also notifies the cards property, so an unchanged query must not emit it, or the
    // list would be rebuilt for nothing.
    if (_searchQuery != query) {
        _searchQuery = query;
        emit searchQueryChanged();
    }
}

QVariantList AppStoreScreenState::cardsVariant() const
{
    QVariantList list;
    for (const Program& program : filteredApps(_localApps, _searchQuery)) {
        // The filter returns copies without their positions, so the index is looked up by id,
        // which must be unique in the list. Searching "归位" leaves one card, but its index is 2,
        // the place of that program in the full list.
        const auto at = std::find_if(_localApps.begin(), _localApps.end(),
                                     [&](const Program& p) { return p.id() == program.id(); });
        list.append(QVariantMap{{QStringLiteral("index"), int(at - _localApps.begin())},
                                {QStringLiteral("name"), program.name()},
                                {QStringLiteral("author"), QStringLiteral("作者: ") + program.author()},
                                {QStringLiteral("description"),
                                 program.description().value_or(QStringLiteral("暂无描述"))},
                                {QStringLiteral("blockCount"),
                                 QString::number(program.blocks().size()) + QStringLiteral(" 个积木")}});
    }
    return list;
}

void AppStoreScreenState::openLocalTask(int index)
{
    // Returns without waiting for the user's answer; the rest happens in the coroutine.
    guarded_zone::spawn(onOpenLocalTask(index));
}

QCoro::Task<void> AppStoreScreenState::onOpenLocalTask(int index)
{
    // The screen can be destroyed while the dialog is open; this guard is what tells after the
    // wait.
    QPointer<AppStoreScreenState> self(this);
    if (index < 0 || size_t(index) >= _localApps.size() || !_navigator) {
        co_return;
    }
    // A local copy, so the navigator that showed the dialog is also the one that changes the page,
    // even if the property is reassigned meanwhile.
    QPointer<AppNavigator> navigator = _navigator;
    const ConfirmRequest request = detailsRequest(_localApps[size_t(index)]);
    const bool use = co_await navigator->confirm(request);
    // self is tested before any member is touched again: _localApps below belongs to the screen.
    if (!use || !self || !navigator) {
        co_return;
    }
    // The store gives way: going back from the program returns to the page that opened the store.
    // The program travels as its file text, as it would from a download.
    const QString text = QString::fromUtf8(_localApps[size_t(index)].serialize());
    // The new page gets the same navigator object, since it is not created with one of its own.
    const QVariantMap properties{{QStringLiteral("navigator"), QVariant::fromValue(navigator.data())},
                                 {QStringLiteral("programText"), text}};
    navigator->replace(blockProgrammingPage(), properties);
}
