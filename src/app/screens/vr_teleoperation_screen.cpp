/*
 * Connects a headset link to arm control and exposes the result to QML. The server hands each hand
 * sample, and the loss of the headset, to the control object through callbacks, while shared
 * providers hold the switch, active side and connection state. Getters read those providers afresh
 * instead of caching, and subscriptions turn provider changes into changed(). The control must
 * exist before the server, whose callbacks refer to it, and the server starts only after
 * everything is wired.
 */
#include "screens/vr_teleoperation_screen.h"

#include "navigation/app_navigator.h"
#include "providers/vr_provider.h"
#include "utils/vr_connection_hint.h"

VRTeleoperationScreenState::VRTeleoperationScreenState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    // Without a scope the control and server stay null, which is why the getters and setters below
    // test for them or for the scope.
    if (!_scope) {
        return;
    }
    ProviderScope& scope = *_scope;
    const VrLinkSettings settings = scope.read(vrLinkSettingsProvider);
    // The notice callback is also given to the server, which can outlive this page, so it must
    // hold a guarded pointer and not a bare this.
    QPointer<VRTeleoperationScreenState> self(this);
    auto notice = [self](const QString& text) {
        if (self) {
            self->showShortNotice(text);
        }
    };
    _control = new VrTeleopControl(scope, notice, settings.clock ? *settings.clock : Clock::system(), this);
    // The control is a child of the page and dies with it, while the server may still deliver
    // samples; the guarded pointer then reads null and the sample is dropped.
    QPointer<VrTeleopControl> control(_control);
    // Not a child: the server outlives the page by its linger time and then deletes itself.
    _server = new VrLinkServer(scope, settings,
                               {[control](const VrHandSample& sample) {
                                    if (control) {
                                        control->handleIncomingData(sample);
                                    }
                                },
                                [control] {
                                    if (control) {
                                        control->headsetLost();
                                    }
                                },
                                notice});
    connect(_server, &VrLinkServer::addressChanged, this, &VRTeleoperationScreenState::changed);
    if (const auto registry = scope.read(motionStopRegistryProvider)) {
        // Disconnect and exit: the switch goes off and nothing more is sent.
        _motionStop = registry->registerImmediate(QStringLiteral("VR 遥操作"), [self] {
            // The control needs no test here: registration happens after it is created, and a live
            // page keeps its child.
            if (self && self->_scope) {
                self->_scope->set(vrGlobalEnabledProvider, false);
                self->_control->clearDynamicMode();
                emit self->changed();
            }
        });
    }
    // One redraw serves every property, since they all notify through changed().
    auto redraw = [this] { emit changed(); };
    _watches.push_back(scope.listen(vrActiveControllerProvider, this, redraw));
    _watches.push_back(scope.listen(vrGlobalEnabledProvider, this, redraw));
    _watches.push_back(scope.listen(vrClientConnectedProvider, this, redraw));
    _watches.push_back(scope.listen(vrLastReceivedTimeProvider, this, redraw));
    _watches.push_back(scope.listen(speedModeProvider, this, redraw));
    // Following is stored per side, so both sides are watched; switching the active side then
    // needs no new subscription.
    for (const QString& side : {QStringLiteral("left"), QStringLiteral("right")}) {
        _watches.push_back(scope.listen(vrIsFollowingProvider(side), this, redraw));
    }
    // Started last, so the first address change or sample finds the callbacks, stop handler and
    // watches in place.
    _server->start();
}

VRTeleoperationScreenState::~VRTeleoperationScreenState()
{
    // Released first, so a stop request cannot reach the page while it is being torn down.
    _motionStop.release();
    if (_server) {
        _server->shutdown();
    }
}

void VRTeleoperationScreenState::setNavigator(AppNavigator* navigator)
{
    if (_navigator != navigator) {
        _navigator = navigator;
        emit navigatorChanged();
    }
}

bool VRTeleoperationScreenState::connected() const
{
    return _scope && _scope->read(vrClientConnectedProvider);
}

QString VRTeleoperationScreenState::connectionHint() const
{
    const VrLinkSettings settings = _scope ? _scope->read(vrLinkSettingsProvider) : VrLinkSettings{};
    // A missing server counts as an address still loading, so the hint can be built in that case
    // as well.
    return VrConnectionHint::build(!_server || _server->ipLoading(), _server ? _server->localIp() : std::nullopt,
                                   settings.port);
}

QString VRTeleoperationScreenState::activeSide() const
{
    // The fallback matches activeSideIndex(), which maps anything other than "left" to 1.
    return _scope ? _scope->read(vrActiveControllerProvider) : QStringLiteral("right");
}

bool VRTeleoperationScreenState::globalEnabled() const
{
    return _scope && _scope->read(vrGlobalEnabledProvider);
}

bool VRTeleoperationScreenState::following() const
{
    return _scope && _scope->read(vrIsFollowingProvider(activeSide()));
}

QString VRTeleoperationScreenState::lastDataText() const
{
    const std::optional<QDateTime> time = _scope ? _scope->read(vrLastReceivedTimeProvider) : std::nullopt;
    // Converted to local time first: a sample stamped 06:05:09 UTC shows as 14:05:09 on a machine
    // at UTC+8.
    return time ? QStringLiteral("最后数据: ") + time->toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
}

SpeedMode VRTeleoperationScreenState::speedMode() const
{
    return _scope ? _scope->read(speedModeProvider) : SpeedMode::Normal;
}

void VRTeleoperationScreenState::selectSide(int index)
{
    // Any other index, such as -1 for no selection, is ignored and the side stays as it was.
    if (_control && (index == 0 || index == 1)) {
        _control->selectSide(index == 0 ? QStringLiteral("left") : QStringLiteral("right"));
    }
}

void VRTeleoperationScreenState::setGlobalEnabled(bool on)
{
    if (_control) {
        _control->setGlobalEnabled(on);
    }
}

void VRTeleoperationScreenState::showShortNotice(const QString& text)
{
    // Emitted before the navigator test, so listeners get the text even when no navigator is set.
    emit noticeShown(text);
    if (_navigator) {
        _navigator->showSnackBar(text, noticeMs, NoticeKind::plain);
    }
}
