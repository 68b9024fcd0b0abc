/*
 * Turns a preview state into the words and colours of the card and the viewport. badgeRow picks
 * the first condition that holds and returns its row number, which the badges and the card's
 * summary translate, so these agree with each other. viewportColor, centreMessage and
 * showHelperText test the state themselves in their own order, so a new condition or a reworded
 * status sentence has to be considered there too. Nothing is stored here and the time comes in as
 * nowMs, in milliseconds since the epoch; freshness and freezing therefore move on only when a
 * caller asks again.
 */
#include "camera_preview_texts.h"

#include <QDateTime>

namespace camera_preview_texts {

namespace {
bool has(const CameraPreviewViewState& state, QStringView words)
{
    return state.statusMessage.contains(words);
}

// Pictures arrive but cannot be shown: said before any row that would blame the connection.
constexpr int damagedRow = 11;

// Rows 1 to 9 of the badge table, and the damaged row; none for the last row.
std::optional<int> badgeRow(const CameraPreviewViewState& state, qint64 nowMs)
{
    const bool frame = state.frameBytes.has_value();
    if (state.paused) {
        return 1;
    }
    if (!frame && state.starting) {
        return 2;
    }
    if (state.framesDamaged) {
        return damagedRow;
    }
    if (has(state, u"未连接末端相机")) {
        return 3;
    }
    if (has(state, u"没有检测到")) {
        return 4;
    }
    if (has(state, u"失败")) {
        return 5;
    }
    if (has(state, u"无法")) {
        return 6;
    }
    if (!frame && state.requestInFlight) {
        return 7;
    }
    if (!frame) {
        return 8;
    }
    if (isFrozen(state, nowMs)) {
        return 9;
    }
    return std::nullopt;
}

// Expects a row from badgeRow; the default branch stands for row 9.
QString badgeOfRow(int row)
{
    switch (row) {
    case 1: return QStringLiteral("已暂停");
    case 2: return QStringLiteral("准备中");
    case 3: return QStringLiteral("未启用");
    case 4: return QStringLiteral("未检测到");
    case 5:
    case 6: return QStringLiteral("暂不可用");
    case 7: return QStringLiteral("连接中");
    case 8: return QStringLiteral("等待中");
    case damagedRow:
        return QStringLiteral("画面损坏");
    default: return QStringLiteral("画面冻结");
    }
}

// Negative when nowMs lies before the receive time; such a frame counts as just updated and not as
// frozen.
std::optional<qint64> ageMs(const CameraPreviewViewState& state, qint64 nowMs)
{
    if (!state.lastFrameReceivedAt) {
        return std::nullopt;
    }
    return nowMs - state.lastFrameReceivedAt->toMSecsSinceEpoch();
}
}  // namespace

bool isFrozen(const CameraPreviewViewState& state, qint64 nowMs)
{
    const std::optional<qint64> age = ageMs(state, nowMs);
    // A held frame without a receive time is not frozen, since its age is unknown.
    return state.frameBytes && !state.paused && age && *age > 2000;
}

QString cardBadge(const CameraPreviewViewState& state, qint64 nowMs)
{
    const std::optional<int> row = badgeRow(state, nowMs);
    return row ? badgeOfRow(*row) : QStringLiteral("画面正常");
}

QString viewportBadge(const CameraPreviewViewState& state, qint64 nowMs)
{
    const std::optional<int> row = badgeRow(state, nowMs);
    return row ? badgeOfRow(*row) : QStringLiteral("实时");
}

QString cardSummary(const CameraPreviewViewState& state, qint64 nowMs)
{
    // 10 stands for the healthy state and lands in the default branch. damagedRow is 11 so that it
    // does not collide with it.
    switch (badgeRow(state, nowMs).value_or(10)) {
    case 1: return QStringLiteral("当前预览已暂停，重新打开后会继续显示画面。");
    case 2: return QStringLiteral("正在打开末端画面，第一帧到达后会自动稳定显示。");
    case 3: return QStringLiteral("这台设备当前没有启用末端相机。");
    case 4: return QStringLiteral("暂时还没有检测到末端相机，建议检查相机连接或稍后重试。");
    case 5:
    case 6: return QStringLiteral("当前暂时拿不到末端画面，可以稍后再刷新一次。");
    case 7: return QStringLiteral("正在尝试获取最新画面，请稍等一下。");
    case 8: return QStringLiteral("还没有收到画面，通常稍等一下就会出现。");
    case 9: return QStringLiteral("画面暂时停住了，建议检查相机连接或网络状态。");
    case damagedRow:
        return QStringLiteral("相机传来的画面已损坏，无法显示，建议检查相机或稍后再刷新一次。");
    default: return QStringLiteral("画面正常，可以直接通过小窗或当前页面查看末端视角。");
    }
}

bool showHelperText(const CameraPreviewViewState& state)
{
    // "请先连接机械臂" has no row in badgeRow, so with that message the badge follows the frame and
    // request flags while the helper text still appears.
    return state.paused || has(state, u"未连接末端相机") || has(state, u"请先连接机械臂") || has(state, u"没有检测到");
}

static QString freshness(const CameraPreviewViewState& state, qint64 nowMs, const QString& justNow,
                         const QString& secondsSuffix)
{
    const std::optional<qint64> age = ageMs(state, nowMs);
    if (!age) {
        return QStringLiteral("暂无更新");
    }
    // At 1199 ms the text is justNow, at 1200 ms "1" plus the suffix, at 59999 ms "59" by integer
    // division, and from 60000 ms the clock time. The first limit lies above one second, so "0"
    // seconds is not shown.
    if (*age < 1200) {
        return justNow;
    }
    if (*age < 60'000) {
        return QString::number(*age / 1000) + secondsSuffix;
    }
    return state.lastFrameReceivedAt->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString cardFreshness(const CameraPreviewViewState& state, qint64 nowMs)
{
    return freshness(state, nowMs, QStringLiteral("刚刚更新"), QStringLiteral(" 秒前"));
}

QString viewportFreshness(const CameraPreviewViewState& state, qint64 nowMs, bool compact)
{
    return freshness(state, nowMs, compact ? QStringLiteral("刚刚") : QStringLiteral("刚刚更新"), QStringLiteral("s 前"));
}

QString rateText(const CameraPreviewViewState& state)
{
    // An estimate may outlive the pictures it was measured on, so it is hidden unless a frame is
    // held and running.
    if (!state.estimatedFps || !state.frameBytes || state.paused || state.framesDamaged) {
        return {};
    }
    return QString::number(*state.estimatedFps, 'f', 1) + QStringLiteral(" fps");
}

QColor viewportColor(const CameraPreviewViewState& state, qint64 nowMs)
{
    const QColor orange(0xFF, 0xB7, 0x4D);
    const QColor translucentWhite(255, 255, 255, 179);
    if (state.paused) {
        return QColor(0xE0, 0xE0, 0xE0);
    }
    // Comes before the orange test, so an old failure message does not colour a preview that is
    // just starting.
    if (!state.frameBytes && state.starting) {
        return translucentWhite;
    }
    // "未连接末端相机" is left out of this list: a device without a camera stays white when no frame is
    // held.
    if (state.framesDamaged || has(state, u"没有检测到") || has(state, u"失败") || has(state, u"无法")
        || isFrozen(state, nowMs)) {
        return orange;
    }
    return state.frameBytes ? QColor(0x18, 0xFF, 0xFF) : translucentWhite;
}

QString centreMessage(const CameraPreviewViewState& state)
{
    if (state.paused) {
        return QStringLiteral("预览已暂停");
    }
    // Unlike badgeRow this does not ask for a missing frame, because the text is drawn only
    // without one.
    if (state.starting) {
        return QStringLiteral("正在打开末端画面...");
    }
    if (state.framesDamaged) {
        return QStringLiteral("画面已损坏，无法显示");
    }
    if (has(state, u"请先连接机械臂")) {
        return QStringLiteral("请先连接设备");
    }
    if (has(state, u"未连接末端相机")) {
        return QStringLiteral("这台设备未启用末端相机");
    }
    // Narrower than the "没有检测到" of badgeRow: a message with other words after it gets badge row 4
    // but passes on to the tests below.
    if (has(state, u"没有检测到可用末端相机") || has(state, u"没有检测到末端相机")) {
        return QStringLiteral("暂时没有检测到相机");
    }
    if (has(state, u"暂未就绪") || has(state, u"暂时没有画面") || has(state, u"正在准备")) {
        return QStringLiteral("正在等待画面...");
    }
    if (state.requestInFlight) {
        return QStringLiteral("正在准备画面...");
    }
    // A message none of the tests knows is shown as it stands.
    return state.statusMessage;
}

QString windowChip(bool enabled, bool shown)
{
    // Being shown takes precedence, whatever enabled says.
    if (shown) {
        return QStringLiteral("小窗显示中");
    }
    return enabled ? QStringLiteral("离开本页后显示小窗") : QStringLiteral("小窗已关闭");
}

}  // namespace camera_preview_texts
