/*
 * Drives picking a printed part off a print bed as a chain of service requests: health, catalogs,
 * ready check, scan, pose estimate and plan. Each step is a coroutine that checks its inputs,
 * waits for the service, stores the reply and emits changed(). The buttons run single steps, while
 * one-click planning awaits them in order within one action. A new result discards those built on
 * its predecessor, so scan, estimate and plan belong together. The getters derive the page's
 * texts, chips and cards from these results, and changed() also sends the coordinate frames to the
 * attached 3D view.
 */
#include "print_bed_pickup_screen.h"

#include "pick_page_support.h"

#include "providers/camera_runtime_provider.h"
#include "providers/workstation_service_providers.h"
#include "utils/guarded_zone.h"
#include "utils/json_read.h"
#include "utils/number_text.h"
#include "utils/pose_matrix.h"
#include "utils/user_facing_error.h"

#include <cmath>

namespace {

const QString kNoPrinter = QStringLiteral("请先选择打印机");

// A step resumed after its page closed: the chain ends without a message.
template <class T>
void ensureShown(const QPointer<T>& self)
{
    if (!self) {
        throw PlanRunClosed();
    }
}

QString argbText(quint32 argb)
{
    // Padding to eight digits keeps the alpha in place: 0xFF38BDF8 gives "#FF38BDF8", and
    // 0x0038BDF8 would give "#0038BDF8". QML reads the form as alpha, red, green, blue.
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

QVariantMap chip(const QString& text, quint32 color, int icon = 0)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("color"), argbText(color)}, {QStringLiteral("icon"), icon}};
}

QVariantMap card(int icon, const QString& title, const QString& value, const QString& detail)
{
    return {{QStringLiteral("icon"), icon},
            {QStringLiteral("title"), title},
            {QStringLiteral("value"), value},
            {QStringLiteral("detail"), detail}};
}

// "喷嘴 32°C", or "喷嘴 --" when the printer did not report a number.
QString temperatureText(const QString& prefix, const Json& reported, const char* key)
{
    // Looks a key up only in an object, so a report of another JSON type reads the same as a
    // missing key.
    const Json* value = reported.is_object() ? json_read::find(reported, key) : nullptr;
    if (value && value->is_number() && std::isfinite(value->get<double>())) {
        return prefix + number_text::fixed(value->get<double>(), 0) + QStringLiteral("°C");
    }
    return prefix + QStringLiteral("--");
}

SceneFrameOverlay overlay(const QString& label, const QList<QList<double>>& matrix, quint32 color, double axisScale)
{
    SceneFrameOverlay frame;
    frame.label = label;
    frame.matrix = matrix;
    frame.color = color;
    frame.axisScale = axisScale;
    return frame;
}

// Keeps a selection across a refresh if it is still listed. With items A and B, a current B stays
// B and a current C becomes A; an empty list gives no selection, whatever was current.
template <class Item, class Id>
std::optional<QString> keptOrFirst(const QList<Item>& items, const std::optional<QString>& current, Id idOf)
{
    for (const Item& item : items) {
        if (current && idOf(item) == *current) {
            return current;
        }
    }
    return items.isEmpty() ? std::nullopt : std::optional<QString>(idOf(items.first()));
}

}  // namespace

PrintBedPickupScreenState::PrintBedPickupScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current()), _serviceUrl(_options.serviceUrl)
{
    start();
}

PrintBedPickupScreenState::PrintBedPickupScreenState(ProviderScope& scope, QObject* parent,
                                                     PrintBedPickupScreenOptions options)
    : QObject(parent), _scope(&scope), _options(std::move(options)), _serviceUrl(_options.serviceUrl)
{
    // Must follow the initialisation of _options, from which start() takes the executor's timings.
    start();
}

// Requests under way finish and are dropped; a plan run ends at its next step.
PrintBedPickupScreenState::~PrintBedPickupScreenState() = default;

void PrintBedPickupScreenState::start()
{
    // Without a scope there is no executor and no watch; executeTask() tests for the executor, and
    // service() ends a step by throwing.
    if (_started || !_scope) {
        return;
    }
    _started = true;
    _executor.emplace(*_scope, *this, PlanPage::printBed, _options.executionTimings);
    // The frames follow every change of the results and the live pose.
    connect(this, &PrintBedPickupScreenState::changed, this, [this] {
        pushOverlays();
        emit overlaysChanged();
    });
    _robotWatch = _scope->listen(selectedRobotProvider, this, [this] { onRobotChanged(); });
    _poseWatch = _scope->listen(endEffectorPoseProvider, this, [this] { onPoseChanged(); });
    // The listeners report later changes; these reads supply the robot and pose already known.
    _robot = _scope->read(selectedRobotProvider);
    _pose = _scope->read(endEffectorPoseProvider);
}

void PrintBedPickupScreenState::onRobotChanged()
{
    // Once the scope is gone the last known robot is kept.
    if (_scope) {
        _robot = _scope->read(selectedRobotProvider);
        emit changed();
    }
}

void PrintBedPickupScreenState::onPoseChanged()
{
    if (_scope) {
        _pose = _scope->read(endEffectorPoseProvider);
        // A pose change sends the frames without emitting changed(), so live motion does not make
        // the view read all the page's other values again.
        pushOverlays();
        emit overlaysChanged();
    }
}

void PrintBedPickupScreenState::attachSceneView(QObject* viewState)
{
    // An object of another type, or null, leaves no view attached, and pushOverlays() then does
    // nothing. A newly attached view receives the present frames at once.
    _sceneView = qobject_cast<PointCloudSceneViewState*>(viewState);
    pushOverlays();
}

// The view compares the frames by key, so an unchanged list reloads nothing.
void PrintBedPickupScreenState::pushOverlays()
{
    if (_sceneView) {
        _sceneView->setOverlayFrames(buildOverlays());
    }
}

void PrintBedPickupScreenState::setPointerInScene(bool inside)
{
    // An unchanged state stays silent, since changed() rebuilds all frames.
    if (_pointerInScene != inside) {
        _pointerInScene = inside;
        emit changed();
    }
}

// --- action frame and host ---

QCoro::Task<void> PrintBedPickupScreenState::runAction(QString label, std::function<QCoro::Task<void>()> action)
{
    // Uses the same action frame as the buttons, so busy, info and error state are shared with
    // them.
    return _actions.run(std::move(label), std::move(action));
}

void PrintBedPickupScreenState::setBusyLabel(const QString& label)
{
    _actions.busyLabel = label;
    emit changed();
}

void PrintBedPickupScreenState::setInfoMessage(const QString& text)
{
    _actions.info = text;
    emit changed();
}

void PrintBedPickupScreenState::setErrorMessage(const QString& text)
{
    // An empty text clears the error, so a stored error has text to show.
    _actions.error = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    emit changed();
}

// The address and serial are taken by value: parameters live in the coroutine frame and survive
// the wait, which references to a caller's strings might not.
QCoro::Task<void> PrintBedPickupScreenState::ensureCaptureRuntimeReady(QString ip, QString serial)
{
    if (!_scope) {
        throw PlanRunClosed();
    }
    auto runtime = _scope->read(captureRuntimeServiceProvider);
    co_await pick_page::prepareCaptureRuntime(runtime, ip, serial);
}

// Leaves the ready check and the catalogs alone and emits nothing; a caller resets what else has
// become stale and then emits changed() itself.
void PrintBedPickupScreenState::clearResults()
{
    _scanResult.reset();
    _poseEstimate.reset();
    _planResult.reset();
}

// The workstation client, or the end of the step when the scope has gone.
std::shared_ptr<PrintBedPickupService> PrintBedPickupScreenState::service() const
{
    ensureShown(_scope);
    return _scope->read(printBedPickupServiceProvider);
}

// --- steps ---

QCoro::Task<void> PrintBedPickupScreenState::refreshHealthStep()
{
    // The pattern of each request step: the guard is taken before the wait and checked before any
    // member is touched, because the page can be destroyed while the reply is pending. The service
    // and the address are held in locals, which live in the coroutine frame.
    const PickPageGuard alive = _actions.guard();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    PrintBedPickupHealth health = co_await service->fetchHealth(base);
    alive.check();
    _health = std::move(health);
    _actions.info = QStringLiteral("打印板取件服务已刷新");
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::refreshCatalogsStep()
{
    const PickPageGuard alive = _actions.guard();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    PrintBedPickupPrintersCatalog printers = co_await service->listPrinters(base);
    alive.check();
    // The printer has to be settled first, as the recipes are requested for it. If no printer is
    // listed, the recipe request carries no printer id.
    const std::optional<QString> printerId =
        keptOrFirst(printers.printers, _selectedPrinterId, [](const PrintBedPickupPrinterProfile& p) { return p.printerId; });
    PrintBedPickupRecipesCatalog recipes = co_await service->listRecipes(base, printerId);
    alive.check();
    const std::optional<QString> recipeId =
        keptOrFirst(recipes.recipes, _selectedRecipeId, [](const PrintBedPickupRecipe& r) { return r.recipeId; });
    // Stored only after both requests have succeeded, so a failure in the second leaves the old
    // lists and selection matching each other.
    _printersCatalog = std::move(printers);
    _recipesCatalog = std::move(recipes);
    _selectedPrinterId = printerId;
    _selectedRecipeId = recipeId;
    // Dropped even when the same printer stays selected; one-click planning therefore checks
    // readiness after this step.
    _readyCheck.reset();
    clearResults();
    _actions.info = QStringLiteral("打印机与工艺已刷新");
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::checkReadyStep()
{
    // The button is stopped earlier by printerBlocker(); the one-click chain can get here without
    // a printer when the refreshed catalog is empty.
    if (!_selectedPrinterId) {
        throw UserFacingError(kNoPrinter);
    }
    const PickPageGuard alive = _actions.guard();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    const QString printerId = *_selectedPrinterId;
    PrintBedPickupReadyCheck check = co_await service->checkReady(base, printerId);
    alive.check();
    // No info text is set here: checkReadyTask() adds its own, and the one-click chain judges the
    // result itself.
    _readyCheck = std::move(check);
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::startScanStep(SelectedRobot robot)
{
    if (!_selectedPrinterId || !_selectedRecipeId) {
        throw UserFacingError(QStringLiteral("请先选择打印机和取件工艺"));
    }
    const QString ip = robot.value(QStringLiteral("ip")).trimmed();
    // One-click planning passes an empty record when no robot is selected, and that case is
    // refused here, before any request.
    if (ip.isEmpty()) {
        throw UserFacingError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    // The fixed name stands in only when the record has no serial key.
    const QString serial = robot.contains(QStringLiteral("serial")) ? robot.value(QStringLiteral("serial")).trimmed()
                                                                     : QStringLiteral("printer_pickup");
    const QString deviceBaseUrl = QStringLiteral("http://") + ip + QStringLiteral(":8894");
    // Copied before the first wait, so the scan request uses the selection that was checked above.
    const QString printerId = *_selectedPrinterId;
    const QString recipeId = *_selectedRecipeId;
    const PickPageGuard alive = _actions.guard();
    // Has to succeed before the scan is requested; if it throws, no scan starts and the previous
    // results stay.
    co_await ensureCaptureRuntimeReady(ip, serial);
    alive.check();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    // Serial "S1" with printer "P2" gives "S1_P2".
    const QString hint = serial + QStringLiteral("_") + printerId;
    PointCloudScanResult scan = co_await service->startScan(base, printerId, recipeId, deviceBaseUrl, hint);
    alive.check();
    _scanResult = std::move(scan);
    // An estimate or plan made from an earlier scan no longer fits. Both are kept until the new
    // scan has arrived, so a failed scan loses nothing.
    _poseEstimate.reset();
    _planResult.reset();
    _actions.info =
        QStringLiteral("板面扫描完成，共 ") + QString::number(_scanResult->captureCount) + QStringLiteral(" 帧");
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::estimatePoseStep()
{
    // The scan supplies the session the estimate works on, so it has to exist before this step.
    if (!_scanResult || !_selectedPrinterId || !_selectedRecipeId) {
        throw UserFacingError(QStringLiteral("请先完成板面扫描"));
    }
    const PickPageGuard alive = _actions.guard();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    const QString sessionId = _scanResult->sessionId;
    const QString printerId = *_selectedPrinterId;
    const QString recipeId = *_selectedRecipeId;
    PrintBedPickupPoseEstimateResult estimate = co_await service->estimatePose(base, sessionId, printerId, recipeId);
    alive.check();
    _poseEstimate = std::move(estimate);
    // The old plan was computed for the previous part pose.
    _planResult.reset();
    _actions.info = QStringLiteral("打印件位姿估计完成 · fitness ") + number_text::fixed(_poseEstimate->fitness, 3);
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::planStep(std::optional<Pose> pose)
{
    if (!_poseEstimate || !_selectedPrinterId || !_selectedRecipeId) {
        throw UserFacingError(QStringLiteral("请先完成打印件位姿估计"));
    }
    const PickPageGuard alive = _actions.guard();
    auto service = this->service();
    const QString base = serviceBaseUrl();
    // Taken from the estimate rather than the scan; a new scan resets the estimate, so this
    // session is the one the pose was computed in.
    const QString sessionId = _poseEstimate->sessionId;
    const QString printerId = *_selectedPrinterId;
    const QString recipeId = *_selectedRecipeId;
    // Optional from end to end: a result without a matrix is passed on as it is and does not stop
    // the planning.
    const std::optional<pose_matrix::Rows> eef = pose_matrix::poseToMatrix(pose);
    PrintBedPickupPlanResult plan = co_await service->plan(base, sessionId, printerId, recipeId, eef);
    alive.check();
    // Copied out before the plan is moved from on the next line. The ready chips now show the
    // state the planner reported.
    _readyCheck = plan.readyCheck;
    _planResult = std::move(plan);
    // A reply without a chosen candidate is still stored as a result; only the message differs.
    _actions.info = _planResult->selectedPlan ? QStringLiteral("打印板取件规划完成")
                                              : QStringLiteral("打印板取件规划完成，但当前没有可执行候选");
    emit changed();
}

// --- the buttons ---

void PrintBedPickupScreenState::refreshHealth()
{
    // Starts the task and returns without waiting for the reply; the other button methods that
    // start a task work the same way.
    guarded_zone::spawn(refreshHealthTask());
}

QCoro::Task<void> PrintBedPickupScreenState::refreshHealthTask()
{
    // Not a coroutine itself, it hands on the task that run() returns. The lambda merely calls a
    // member coroutine, so nothing reads its capture after that call.
    return _actions.run(QStringLiteral("正在检查打印板取件服务..."), [this] { return refreshHealthStep(); });
}

void PrintBedPickupScreenState::refreshCatalogs()
{
    guarded_zone::spawn(refreshCatalogsTask());
}

QCoro::Task<void> PrintBedPickupScreenState::refreshCatalogsTask()
{
    return _actions.run(QStringLiteral("正在刷新打印机与工艺..."), [this] { return refreshCatalogsStep(); });
}

void PrintBedPickupScreenState::selectPrinter(int index)
{
    // Rejects a negative index, as used for no selection, and one beyond the current list.
    if (_printersCatalog && index >= 0 && index < _printersCatalog->printers.size()) {
        guarded_zone::spawn(selectPrinterTask(_printersCatalog->printers[index].printerId));
    }
}

QCoro::Task<void> PrintBedPickupScreenState::selectPrinterTask(std::optional<QString> printerId)
{
    if (_actions.busy) {
        co_return;  // the selection never changes under a running flow
    }
    // Cleared and announced before the request, so results of the previous printer are not shown
    // while the new recipes load. The old recipe list stays until the reply replaces it, but
    // without a selection.
    _selectedPrinterId = printerId;
    _selectedRecipeId.reset();
    _readyCheck.reset();
    clearResults();
    emit changed();
    // Selecting no printer ends here, with everything that depended on the old one cleared.
    if (!printerId) {
        co_return;
    }
    // Named, not temporaries: GCC 12 destroys a temporary in a co_await statement twice.
    const QString label = QStringLiteral("正在刷新当前打印机工艺...");
    // This lambda is a coroutine and reads its captures from the closure, not from its own frame,
    // so the function object has to outlive the wait. The local stays in this frame until run()
    // has finished.
    const std::function<QCoro::Task<void>()> action = [this, printerId]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = this->service();
        const QString base = serviceBaseUrl();
        const std::optional<QString> query = printerId;
        PrintBedPickupRecipesCatalog recipes = co_await service->listRecipes(base, query);
        alive.check();
        // The selection was reset above, so there is none to keep and the first recipe is taken.
        // Its id is copied before the catalog is moved from.
        _selectedRecipeId =
            recipes.recipes.isEmpty() ? std::nullopt : std::optional<QString>(recipes.recipes.first().recipeId);
        _recipesCatalog = std::move(recipes);
        emit changed();
    };
    co_await _actions.run(label, action);
}

void PrintBedPickupScreenState::selectRecipe(int index)
{
    if (_recipesCatalog && index >= 0 && index < _recipesCatalog->recipes.size()) {
        selectRecipeId(_recipesCatalog->recipes[index].recipeId);
    }
}

void PrintBedPickupScreenState::selectRecipeId(std::optional<QString> recipeId)
{
    // As with the printer, a running flow keeps the recipe it started with.
    if (_actions.busy) {
        return;
    }
    _selectedRecipeId = std::move(recipeId);
    clearResults();  // the ready check belongs to the printer and stays
    emit changed();
}

void PrintBedPickupScreenState::checkReady()
{
    guarded_zone::spawn(checkReadyTask());
}

std::optional<QString> PrintBedPickupScreenState::printerBlocker() const
{
    // A text is the reason not to start; an empty optional means that nothing is in the way.
    return _selectedPrinterId ? std::nullopt : std::optional<QString>(kNoPrinter);
}

QCoro::Task<void> PrintBedPickupScreenState::checkReadyTask()
{
    const QString label = QStringLiteral("正在检查打印机可取件状态...");
    return _actions.runUnless(printerBlocker(), label, [this]() -> QCoro::Task<void> {
        co_await checkReadyStep();
        // Dereferenced without a test because checkReadyStep() returns normally only after storing
        // a check; otherwise it throws and this line is not reached.
        _actions.info =
            _readyCheck->ready ? QStringLiteral("打印机已就绪，可进入板载取件流程") : QStringLiteral("打印机尚未就绪");
    });
}

void PrintBedPickupScreenState::markReady()
{
    guarded_zone::spawn(markReadyTask());
}

QCoro::Task<void> PrintBedPickupScreenState::markReadyTask()
{
    const QString label = QStringLiteral("正在标记打印机 ready...");
    return _actions.runUnless(printerBlocker(), label, [this]() -> QCoro::Task<void> {
        const PickPageGuard alive = _actions.guard();
        auto service = this->service();
        const QString base = serviceBaseUrl();
        // Relies on the blocker passed to runUnless() for a selected printer.
        const QString printerId = *_selectedPrinterId;
        PrintBedPickupReadyCheck check = co_await service->markReady(base, printerId);
        alive.check();
        _readyCheck = std::move(check);
        // Reported whatever the reply's "ready" says; the chips show the reply.
        _actions.info = QStringLiteral("已人工标记打印机 ready");
    });
}

void PrintBedPickupScreenState::runOneClickPlanning()
{
    guarded_zone::spawn(oneClickTask());
}

QCoro::Task<void> PrintBedPickupScreenState::oneClickTask()
{
    // The record and the pose held at the tap serve the whole chain.
    const SelectedRobot robot = _robot.value_or(SelectedRobot());
    const std::optional<Pose> pose = _pose;
    const QString label = QStringLiteral("正在执行一键取件规划...");
    // The steps are awaited one after another inside a single action. An exception from one ends
    // the chain, so no later step works on a missing result, while results already stored remain.
    return _actions.run(label, [this, robot, pose]() -> QCoro::Task<void> {
        // Fetched only if no health reply is held yet.
        if (!_health) {
            co_await refreshHealthStep();  // its status is not judged
        }
        co_await refreshCatalogsStep();
        co_await checkReadyStep();
        // refreshCatalogsStep() dropped any older check, so the one judged here is the reply just
        // received. A printer that is not ready stops the chain before the scan.
        if (!_readyCheck || !_readyCheck->ready) {
            throw UserFacingError(QStringLiteral("打印机尚未进入可取件状态，请等待冷却或人工 mark ready"));
        }
        clearResults();
        co_await startScanStep(robot);
        co_await estimatePoseStep();
        co_await planStep(pose);
    });
}

void PrintBedPickupScreenState::executePlan()
{
    guarded_zone::spawn(executeTask());
}

QCoro::Task<void> PrintBedPickupScreenState::executeTask()
{
    // There is no executor if the page began without a scope, and a tap during another flow is
    // ignored.
    if (_executor && !_actions.busy) {
        // The copy stays in this frame, so the plan being executed does not change when
        // _planResult is reset or replaced. It may be empty and is passed on even then.
        const std::optional<PrintBedPickupPlanResult> plan = _planResult;
        co_await _executor->executePickupPlan(plan);
    }
}

// --- derived values ---

const PrintBedPickupPrinterProfile* PrintBedPickupScreenState::selectedPrinter() const
{
    if (_printersCatalog && _selectedPrinterId) {
        for (const PrintBedPickupPrinterProfile& p : _printersCatalog->printers) {
            if (p.printerId == *_selectedPrinterId) {
                return &p;
            }
        }
    }
    return nullptr;
}

// Follows the same lifetime rule as selectedPrinter(). selectRecipeId() accepts an id without
// looking it up, so a selected recipe can still give null.
const PrintBedPickupRecipe* PrintBedPickupScreenState::selectedRecipe() const
{
    if (_recipesCatalog && _selectedRecipeId) {
        for (const PrintBedPickupRecipe& r : _recipesCatalog->recipes) {
            if (r.recipeId == *_selectedRecipeId) {
                return &r;
            }
        }
    }
    return nullptr;
}

std::optional<QString> PrintBedPickupScreenState::sessionId() const
{
    // The estimate is the later step, so its session is preferred to that of the scan.
    if (_poseEstimate) {
        return _poseEstimate->sessionId;
    }
    return _scanResult ? std::optional<QString>(_scanResult->sessionId) : std::nullopt;
}

QString PrintBedPickupScreenState::stageLabel() const
{
    // Tested from the latest stage back, so the furthest one reached wins. A plan without a chosen
    // candidate falls through and shows the estimate's label.
    if (_planResult && _planResult->selectedPlan) {
        return QStringLiteral("取件规划就绪");
    }
    if (_poseEstimate) {
        return QStringLiteral("板面位姿已估计");
    }
    if (_scanResult) {
        return QStringLiteral("板面扫描完成");
    }
    if (_readyCheck && _readyCheck->ready) {
        return QStringLiteral("等待取件规划");
    }
    return QStringLiteral("等待打印机就绪");
}

QString PrintBedPickupScreenState::stageLine() const
{
    // The progress text replaces the fixed line only while a flow is running, so a label left over
    // afterwards is not shown.
    if (_actions.busy && _actions.busyLabel) {
        return *_actions.busyLabel;
    }
    return QStringLiteral("A1 样例流程：ready gate -> scan -> estimate -> pickup plan");
}

QString PrintBedPickupScreenState::healthLine() const
{
    if (!_health) {
        return {};
    }
    return QStringLiteral("状态: ") + _health->status + QStringLiteral(" · 打印机 ") + QString::number(_health->printerCount)
           + QStringLiteral(" · 工艺 ") + QString::number(_health->recipeCount);
}

QStringList PrintBedPickupScreenState::printerItems() const
{
    QStringList items;
    if (_printersCatalog) {
        // Kept in catalog order without gaps, because selectPrinter() uses the row as an index
        // into the same list.
        for (const PrintBedPickupPrinterProfile& p : _printersCatalog->printers) {
            items << p.printerId;
        }
    }
    return items;
}

int PrintBedPickupScreenState::selectedPrinterIndex() const
{
    const QStringList items = printerItems();
    // indexOf() also gives -1 for an id that is no longer listed.
    return _selectedPrinterId ? int(items.indexOf(*_selectedPrinterId)) : -1;
}

QStringList PrintBedPickupScreenState::recipeItems() const
{
    QStringList items;
    if (_recipesCatalog) {
        for (const PrintBedPickupRecipe& r : _recipesCatalog->recipes) {
            // Shows names in catalog order; as with the printers, the row is the index that
            // selectRecipe() expects.
            items << r.displayName;
        }
    }
    return items;
}

int PrintBedPickupScreenState::selectedRecipeIndex() const
{
    if (_recipesCatalog && _selectedRecipeId) {
        for (int i = 0; i < _recipesCatalog->recipes.size(); ++i) {
            // Compares ids rather than the displayed names, so two recipes with the same name are
            // told apart.
            if (_recipesCatalog->recipes[i].recipeId == *_selectedRecipeId) {
                return i;
            }
        }
    }
    return -1;
}

QString PrintBedPickupScreenState::selectionSummary() const
{
    QStringList parts;
    if (const PrintBedPickupPrinterProfile* printer = selectedPrinter()) {
        // Empty texts are left out, so the joined line has no stray separators: a printer without
        // a model but with 3 poses, and no recipe, gives "3 个观察位".
        if (!printer->printerModel.isEmpty()) {
            parts << printer->printerModel;
        }
        parts << QString::number(printer->observationPoses.size()) + QStringLiteral(" 个观察位");
    }
    if (const PrintBedPickupRecipe* recipe = selectedRecipe()) {
        if (!recipe->layoutMode.isEmpty()) {
            parts << recipe->layoutMode;
        }
        parts << QStringLiteral("bed clearance ") + number_text::fixed(recipe->bedClearanceMm, 1) + QStringLiteral(" mm");
    }
    return parts.join(QStringLiteral(" · "));
}

QVariantList PrintBedPickupScreenState::readyChips() const
{
    QVariantList chips;
    // No chips before the first check, rather than a row of placeholders.
    if (!_readyCheck) {
        return chips;
    }
    const Json& reported = _readyCheck->reportedState;
    chips << (_readyCheck->ready ? chip(QStringLiteral("Ready"), 0xFF22C55E, 0xF05E0)          // check-circle
                                 : chip(QStringLiteral("Not Ready"), 0xFFF97316, 0xF0028));    // alert-circle
    chips << chip(QStringLiteral("模式 ") + _readyCheck->mode, 0xFF38BDF8);
    chips << chip(temperatureText(QStringLiteral("喷嘴 "), reported, "hotendTemperatureC"), 0xFFF59E0B);
    chips << chip(temperatureText(QStringLiteral("热床 "), reported, "bedTemperatureC"), 0xFFA78BFA);
    return chips;
}

QString PrintBedPickupScreenState::readyReasons() const
{
    // Reasons are joined whatever the ready flag says; without a check the text is empty.
    return _readyCheck ? QStringList(_readyCheck->reasons).join(QStringLiteral(" · ")) : QString();
}

QVariantList PrintBedPickupScreenState::summaryCards() const
{
    QVariantList cards;
    // Four cards are appended in a fixed order, with placeholder texts until their data exists, so
    // the layout does not change as results arrive.
    cards << card(0xF11FC, QStringLiteral("当前阶段"), stageLabel(),  // timeline-clock-outline
                  QStringLiteral("会话 ") + sessionId().value_or(QStringLiteral("未创建")) + QStringLiteral(" · ")
                      + _selectedPrinterId.value_or(QStringLiteral("未选择打印机")));

    const PrintBedPickupRecipe* recipe = selectedRecipe();
    cards << card(0xF0F58, QStringLiteral("工艺"), recipe ? recipe->displayName : QStringLiteral("未选择取件工艺"),  // layers-triple
                  recipe ? QStringLiteral("打印件 ") + recipe->partId + QStringLiteral(" · ") + recipe->detachMode
                         : QStringLiteral("请选择打印机与工艺"));

    QString estimateDetail = QStringLiteral("一键取件规划会自动完成扫描与位姿估计");
    if (_poseEstimate) {
        const QList<double>& t = _poseEstimate->objectPose.translationXyz;
        // The length is tested before indexing, as the list comes from a reply. Values 0.1, 0.2
        // and 0.05 give "(0.100, 0.200, 0.050)"; fewer than three give "N/A".
        const QString translation = t.size() >= 3 ? QStringLiteral("(") + number_text::fixed(t[0], 3) + QStringLiteral(", ")
                                                        + number_text::fixed(t[1], 3) + QStringLiteral(", ")
                                                        + number_text::fixed(t[2], 3) + QStringLiteral(")")
                                                  : QStringLiteral("N/A");
        estimateDetail = QStringLiteral("rmse ") + number_text::fixed(_poseEstimate->rmse, 4) + QStringLiteral(" · ") + translation;
    }
    cards << card(0xF0B84, QStringLiteral("位姿估计"),  // cube-scan
                  _poseEstimate ? QStringLiteral("fitness ") + number_text::fixed(_poseEstimate->fitness, 3)
                                : QStringLiteral("等待估计"),
                  estimateDetail);

    // Empty both without a plan and with a plan that chose no candidate, so the card shows the
    // waiting text in either case.
    const std::optional<PrintBedPickupPlanCandidate> candidate =
        _planResult ? _planResult->selectedPlan : std::nullopt;
    QString planDetail = QStringLiteral("Ready gate、板面 ROI 和 top-down 约束会自动生效");
    if (candidate) {
        // Three states: the first test asks whether reachability was reported at all, the second
        // reads the reported value.
        const QString ik = !candidate->ikReachable ? QStringLiteral("未检查")
                           : *candidate->ikReachable ? QStringLiteral("可达")
                                                     : QStringLiteral("不可达");
        planDetail = QStringLiteral("开口 ") + number_text::fixed(candidate->gripperWidthMm, 1) + QStringLiteral(" mm · IK ") + ik;
    }
    cards << card(0xF0B46, QStringLiteral("取件规划"), candidate ? candidate->graspFrameLabel : QStringLiteral("等待规划"),  // robot-industrial
                  planDetail);
    return cards;
}

QString PrintBedPickupScreenState::highlightedClusterPath() const
{
    // Empty both before an estimate and when the estimate names no cluster file.
    return _poseEstimate ? _poseEstimate->targetClusterPath.value_or(QString()) : QString();
}

QString PrintBedPickupScreenState::fittedModelPath() const
{
    return _poseEstimate ? _poseEstimate->alignedModelPath.value_or(QString()) : QString();
}

QList<SceneFrameOverlay> PrintBedPickupScreenState::buildOverlays() const
{
    QList<SceneFrameOverlay> frames;
    // An unknown pose adds no frame.
    if (const std::optional<pose_matrix::Rows> current = pose_matrix::poseToMatrix(_pose)) {
        frames << overlay(QStringLiteral("当前末端"), *current, 0xFF38BDF8, 0.08);
    }
    // Needs only a printer selected from the catalog, so the plate frame can appear before any
    // scan.
    if (const PrintBedPickupPrinterProfile* printer = selectedPrinter()) {
        frames << overlay(QStringLiteral("打印板坐标系"), printer->buildPlateFrameAtPickupInBase.matrix, 0xFFF59E0B, 0.1);
    }
    if (_poseEstimate) {
        frames << overlay(QStringLiteral("打印件坐标系"), _poseEstimate->objectPose.matrix, 0xFF22C55E, 0.08);
    }
    // The four frames of a plan come and go together, and only with a chosen candidate.
    if (_planResult && _planResult->selectedPlan) {
        const PrintBedPickupPlanCandidate& c = *_planResult->selectedPlan;
        SceneFrameOverlay grasp = overlay(QStringLiteral("抓取位"), c.graspPose.matrix, 0xFFA78BFA, 0.1);
        // Set on the grasp frame alone, with the candidate's opening in millimetres, so the view
        // can show the gripper where it would close.
        grasp.showGhostGripper = true;
        grasp.gripperOpeningMm = c.gripperWidthMm;
        frames << grasp;
        frames << overlay(QStringLiteral("夹取点"), c.graspPointPose.matrix, 0xFFF97316, 0.08);
        frames << overlay(QStringLiteral("离板抬起"), c.initialLiftPose.matrix, 0xFF14B8A6, 0.08);
        frames << overlay(QStringLiteral("出料放置位"), c.outfeedPlacePose.matrix, 0xFFEAB308, 0.08);
    }
    return frames;
}

QStringList PrintBedPickupScreenState::sceneChips() const
{
    // Builds the list just to count it, so the number matches the frames sent to the view: up to
    // 7, for the pose, the plate, the part and four from the plan.
    const qsizetype count = buildOverlays().size();
    // An estimate can arrive without an aligned model; the chip then still speaks of the point
    // cloud only.
    const bool fitted = _poseEstimate && _poseEstimate->alignedModelPath;
    return {fitted ? QStringLiteral("含打印件拟合模型") : QStringLiteral("仅场景点云"),
            count > 0 ? QString::number(count) + QStringLiteral(" 个关键帧") : QStringLiteral("等待关键帧"),
            QStringLiteral("滚轮缩放 · 拖拽旋转")};
}
