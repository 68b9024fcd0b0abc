/*
 * Drives one Bluetooth Low Energy link through Qt's signal-based API and presents it as coroutines
 * that return or throw BleException. A scan fills _seen, connectDevice() looks its target up
 * there, and discoverServices() fills _services, which write(), read() and setNotify() need. These
 * steps share one pattern: create a StepWait on the coroutine frame, connect the signals that end
 * it, start the Qt operation, then await the outcome within a limit. releaseController() drops the
 * services and the controller together, so after it the link must be built again from
 * connectDevice().
 */
#include "qt_ble_central.h"

#include <QBluetoothLocalDevice>
#include <QCoroSignal>
#include <QDebug>
#include <QLowEnergyDescriptor>
#include <QTimer>

namespace {

// Qt's own words for a failure are English: they go to the log, the operator reads Chinese.
QString describe(QLowEnergyController::Error error, const QString& text)
{
    qDebug().noquote() << QStringLiteral("【蓝牙】连接错误: ") + text;
    return QtBleCentral::linkErrorText(error);
}

// Waits for `done` (true: success) from signal handlers, also ending on a controller error, a
// lost link or the limit.
class StepWait : public QObject {
    Q_OBJECT
public:
    // Set only by fail(); still empty once `finished` is true means success.
    std::optional<QString> error;
    bool finished = false;

    void succeed()
    {
        if (!finished) {
            finished = true;
            emit over();
        }
    }
    void fail(const QString& text)
    {
        // The first outcome wins. If errorOccurred is followed by disconnected, the caller sees
        // the error's text, and over() is emitted just once.
        if (!finished) {
            error = text;
            finished = true;
            emit over();
        }
    }

signals:
    void over();
};

// Ends in one of three ways: a normal return, the failure text thrown as BleException, or
// `timeoutText` thrown. The caller keeps `wait` alive throughout, since it is taken by reference.
QCoro::Task<void> awaitStep(StepWait& wait, std::chrono::milliseconds limit, const QString& timeoutText)
{
    // An operation can report its outcome synchronously, before anything awaits over(). Awaiting
    // then would miss the signal and sit until the limit.
    if (!wait.finished) {
        const auto given = co_await qCoro(&wait, &StepWait::over, limit);
        // An empty `given` means the limit passed. `finished` is checked again so that an outcome
        // which arrived together with the timeout still counts.
        if (!given && !wait.finished) {
            throw BleException(timeoutText);
        }
    }
    if (wait.error) {
        throw BleException(*wait.error);
    }
}

void watchLink(StepWait& wait, QLowEnergyController* controller)
{
    // `wait` is the context object of these connections, so they vanish when it goes out of scope,
    // and the lambdas never touch a dead reference even though the controller lives on.
    QObject::connect(controller, &QLowEnergyController::errorOccurred, &wait,
                     [&wait, controller](QLowEnergyController::Error e) {
                         wait.fail(describe(e, controller->errorString()));
                     });
    QObject::connect(controller, &QLowEnergyController::disconnected, &wait,
                     [&wait] { wait.fail(QStringLiteral("设备已断开连接")); });
}

void watchService(StepWait& wait, QLowEnergyService* service)
{
    QObject::connect(service, &QLowEnergyService::errorOccurred, &wait, [&wait](QLowEnergyService::ServiceError e) {
        wait.fail(QStringLiteral("GATT 操作失败 (%1)").arg(int(e)));
    });
}

}  // namespace

QtBleCentral::QtBleCentral(QObject* parent) : BleCentral(parent) {}

QString QtBleCentral::scanErrorText(QBluetoothDeviceDiscoveryAgent::Error error, bool adapterPresent)
{
    // BlueZ reports a missing adapter as an input/output error ("Cannot find valid Bluetooth
    // adapter."); only the adapter list tells it from a failed read.
    if (error == QBluetoothDeviceDiscoveryAgent::InputOutputError && !adapterPresent) {
        error = QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError;
    }
    // For example, InputOutputError with adapterPresent false has become the missing adapter text
    // by now, while with adapterPresent true it keeps the read/write failure text.
    switch (error) {
    case QBluetoothDeviceDiscoveryAgent::PoweredOffError:
        return QStringLiteral("蓝牙已关闭");
    case QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError:
        return QStringLiteral("未找到可用的蓝牙适配器");
    case QBluetoothDeviceDiscoveryAgent::InputOutputError:
        return QStringLiteral("蓝牙设备读写失败");
    case QBluetoothDeviceDiscoveryAgent::UnsupportedPlatformError:
    case QBluetoothDeviceDiscoveryAgent::UnsupportedDiscoveryMethod:
        return QStringLiteral("当前系统不支持蓝牙低功耗扫描");
    case QBluetoothDeviceDiscoveryAgent::LocationServiceTurnedOffError:
        return QStringLiteral("定位服务已关闭");
    case QBluetoothDeviceDiscoveryAgent::MissingPermissionsError:
        return QStringLiteral("没有使用蓝牙的权限");
    default:
        return QStringLiteral("蓝牙不可用");
    }
}

QString QtBleCentral::linkErrorText(QLowEnergyController::Error error)
{
    switch (error) {
    case QLowEnergyController::UnknownRemoteDeviceError:
        return QStringLiteral("找不到该蓝牙设备");
    case QLowEnergyController::InvalidBluetoothAdapterError:
        return QStringLiteral("未找到可用的蓝牙适配器");
    case QLowEnergyController::NetworkError:
        return QStringLiteral("蓝牙读写失败");
    case QLowEnergyController::ConnectionError:
        return QStringLiteral("蓝牙连接失败");
    case QLowEnergyController::RemoteHostClosedError:
        return QStringLiteral("设备已断开连接");
    case QLowEnergyController::AuthorizationError:
        return QStringLiteral("蓝牙配对或授权失败");
    case QLowEnergyController::MissingPermissionsError:
        return QStringLiteral("没有使用蓝牙的权限");
    default:
        return QStringLiteral("蓝牙错误");
    }
}

QtBleCentral::~QtBleCentral()
{
    if (_agent) {
        _agent->stop();
    }
    releaseController();
}

QString QtBleCentral::uuidText(const QBluetoothUuid& uuid)
{
    // This form is the key of _services and the form sent to listeners. The 16-bit service 0x180F,
    // for instance, becomes "0000180f-0000-1000-8000-00805f9b34fb".
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

QString QtBleCentral::deviceIdOf(const QBluetoothDeviceInfo& info)
{
    // The result is the key of _seen, and connectDevice() looks it up exactly as given, without
    // changing case.
    return info.address().isNull() ? uuidText(info.deviceUuid()) : info.address().toString();
}

void QtBleCentral::startScan()
{
    // The agent is created once and reused. Connecting the handlers on every scan would report a
    // device several times.
    if (!_agent) {
        _agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
        // Zero switches Qt's own time limit off, so discovery runs until it is stopped.
        _agent->setLowEnergyDiscoveryTimeout(0);  // the page bounds the scan
        auto report = [this](const QBluetoothDeviceInfo& info) {
            // A bit test, not an equality: devices that support both classic and low energy
            // Bluetooth pass too.
            if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) {
                return;
            }
            const QString id = deviceIdOf(info);
            // Stored before the signal goes out, so a listener can connect at once. An update
            // replaces the older entry, and entries stay across scans.
            _seen.insert(id, info);
            const QString name = info.name();
            // Updates come through here as well, so listeners can get the same id repeatedly,
            // perhaps first without a name and later with one.
            emit deviceFound(BleDevice{id, name.isEmpty() ? std::nullopt : std::optional<QString>(name)});
        };
        connect(_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, report);
        connect(_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [report](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { report(info); });
    }
    _agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // A missing adapter or Bluetooth switched off is reported synchronously inside start().
    if (_agent->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
        qDebug().noquote() << QStringLiteral("【蓝牙】扫描失败: ") + _agent->errorString();
        throw BleException(scanErrorText(_agent->error(), !QBluetoothLocalDevice::allDevices().isEmpty()));
    }
}

void QtBleCentral::stopScan()
{
    if (_agent && _agent->isActive()) {
        _agent->stop();
    }
}

// Can be called with nothing connected: the loop and the controller branch are then skipped.
void QtBleCentral::releaseController()
{
    for (QLowEnergyService* service : std::as_const(_services)) {
        // These are raw pointers owned through the map; they go before the controller they were
        // created from.
        delete service;
    }
    _services.clear();
    if (_controller) {
        // Cuts the forwarding to deviceDisconnected first, so that a release made here is not
        // announced as a lost link. Handlers bound to a StepWait stay connected.
        _controller->disconnect(this);
        _controller->disconnectFromDevice();
        // Deletion waits for the event loop, but the pointer is cleared at once so that later
        // calls find no controller.
        _controller->deleteLater();
        _controller = nullptr;
    }
}

QCoro::Task<void> QtBleCentral::connectDevice(QString deviceId, std::chrono::milliseconds limit)
{
    // The old link goes before the lookup, so an unknown id also leaves the object disconnected.
    releaseController();
    auto it = _seen.find(deviceId);
    if (it == _seen.end()) {
        throw BleException(QStringLiteral("未找到设备 ") + deviceId);
    }
    QLowEnergyController* controller = QLowEnergyController::createCentral(it.value(), this);
    _controller = controller;
    // Lasts beyond this call, until releaseController(), so a later loss of the link reaches
    // listeners too.
    connect(controller, &QLowEnergyController::disconnected, this, &BleCentral::deviceDisconnected);
    StepWait wait;
    watchLink(wait, controller);
    // Connected before connectToDevice() starts, so that an early signal is not missed.
    connect(controller, &QLowEnergyController::connected, &wait, [&wait] { wait.succeed(); });
    controller->connectToDevice();
    co_await awaitStep(wait, limit, QStringLiteral("连接设备超时"));
}

QCoro::Task<QList<BleServiceInfo>> QtBleCentral::discoverServices(std::chrono::milliseconds limit)
{
    // A guarded copy: it turns null if the controller is deleted while this coroutine is
    // suspended.
    QPointer<QLowEnergyController> controller = _controller;
    if (!controller) {
        throw BleException(QStringLiteral("设备未连接"));
    }
    {
        // The inner scope ends this wait, and with it its handlers, before the services get waits
        // of their own.
        StepWait wait;
        watchLink(wait, controller);
        connect(controller, &QLowEnergyController::discoveryFinished, &wait, [&wait] { wait.succeed(); });
        controller->discoverServices();
        co_await awaitStep(wait, limit, QStringLiteral("发现服务超时"));
    }
    QList<BleServiceInfo> result;
    if (!controller) {
        throw BleException(QStringLiteral("设备已断开连接"));
    }
    for (const QBluetoothUuid& uuid : controller->services()) {
        QLowEnergyService* service = controller->createServiceObject(uuid);
        if (!service) {
            continue;
        }
        // Registered before its details are read, so releaseController() also frees it when the
        // step below throws.
        _services.insert(uuidText(uuid), service);
        BleServiceInfo info{uuidText(uuid), {}};
        {
            StepWait wait;
            watchLink(wait, controller);
            watchService(wait, service);
            connect(service, &QLowEnergyService::stateChanged, &wait, [&wait](QLowEnergyService::ServiceState s) {
                // The state passes through an intermediate "discovering" value first;
                // characteristics are complete only at this one.
                if (s == QLowEnergyService::RemoteServiceDiscovered) {
                    wait.succeed();
                }
            });
            service->discoverDetails();
            // The limit applies per step, not to the whole call: with 5 s and three services, the
            // total can reach 5 + 3 × 5 = 20 s.
            co_await awaitStep(wait, limit, QStringLiteral("发现服务超时"));
        }
        for (const QLowEnergyCharacteristic& c : service->characteristics()) {
            const auto props = c.properties();
            // The flags match what this class can do: Write is the mode with response that write()
            // uses, and Notify is what setNotify() enables. A characteristic offering only
            // WriteNoResponse or Indicate gets false.
            info.characteristics.append({uuidText(c.uuid()), bool(props & QLowEnergyCharacteristic::Write),
                                         bool(props & QLowEnergyCharacteristic::Notify)});
        }
        result.append(info);
        // Connected for the life of the service object. The lambda copies the UUID because `info`
        // ends with this loop pass.
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, id = info.uuid](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicChanged(id, uuidText(c.uuid()), value);
                });
    }
    co_return result;
}

QLowEnergyService* QtBleCentral::serviceFor(const QString& uuid) const
{
    // Lower case matches the keys made by uuidText(). An absent key yields null, so calls made
    // before discoverServices() end in the exception.
    QLowEnergyService* service = _services.value(uuid.toLower());
    if (!service || !_controller) {
        throw BleException(QStringLiteral("服务不可用"));
    }
    return service;
}

QCoro::Task<void> QtBleCentral::write(QString serviceUuid, QString characteristic, QByteArray value,
                                      std::chrono::milliseconds limit)
{
    QLowEnergyService* service = serviceFor(serviceUuid);
    const QLowEnergyCharacteristic c = service->characteristic(QBluetoothUuid(QUuid(characteristic)));
    if (!c.isValid()) {
        throw BleException(QStringLiteral("特性不可用"));
    }
    StepWait wait;
    watchLink(wait, _controller);
    watchService(wait, service);
    connect(service, &QLowEnergyService::characteristicWritten, &wait,
            [&wait, uuid = c.uuid()](const QLowEnergyCharacteristic& w, const QByteArray&) {
                // The signal is shared by the whole service, so confirmations for other
                // characteristics are ignored.
                if (w.uuid() == uuid) {
                    wait.succeed();
                }
            });
    // Qt emits characteristicWritten only for writes with response; another mode would leave this
    // wait to time out.
    service->writeCharacteristic(c, value, QLowEnergyService::WriteWithResponse);
    co_await awaitStep(wait, limit, QStringLiteral("写入超时"));
}

QCoro::Task<QByteArray> QtBleCentral::read(QString serviceUuid, QString characteristic,
                                           std::chrono::milliseconds limit)
{
    QLowEnergyService* service = serviceFor(serviceUuid);
    const QLowEnergyCharacteristic c = service->characteristic(QBluetoothUuid(QUuid(characteristic)));
    if (!c.isValid()) {
        throw BleException(QStringLiteral("特性不可用"));
    }
    // Declared before `wait` so that it is destroyed after it: the handler below writes to it by
    // reference.
    QByteArray value;
    StepWait wait;
    watchLink(wait, _controller);
    watchService(wait, service);
    connect(service, &QLowEnergyService::characteristicRead, &wait,
            [&wait, &value, uuid = c.uuid()](const QLowEnergyCharacteristic& r, const QByteArray& v) {
                if (r.uuid() == uuid) {
                    value = v;
                    wait.succeed();
                }
            });
    service->readCharacteristic(c);
    co_await awaitStep(wait, limit, QStringLiteral("读取超时"));
    co_return value;
}

QCoro::Task<void> QtBleCentral::setNotify(QString serviceUuid, QString characteristic, bool enabled,
                                          std::chrono::milliseconds limit)
{
    QLowEnergyService* service = serviceFor(serviceUuid);
    const QLowEnergyCharacteristic c = service->characteristic(QBluetoothUuid(QUuid(characteristic)));
    const QLowEnergyDescriptor cccd =
        c.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // Notifications are switched through this descriptor, so a characteristic without one is
    // refused before anything is sent.
    if (!c.isValid() || !cccd.isValid()) {
        throw BleException(QStringLiteral("特性不支持通知"));
    }
    StepWait wait;
    watchLink(wait, _controller);
    watchService(wait, service);
    connect(service, &QLowEnergyService::descriptorWritten, &wait,
            [&wait](const QLowEnergyDescriptor&, const QByteArray&) { wait.succeed(); });
    // This only switches the subscription; the values arrive through the characteristicChanged
    // connection made in discoverServices().
    service->writeDescriptor(cccd, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                                           : QLowEnergyCharacteristic::CCCDDisable);
    co_await awaitStep(wait, limit, QStringLiteral("订阅超时"));
}

QCoro::Task<void> QtBleCentral::disconnectDevice(std::chrono::milliseconds limit)
{
    QPointer<QLowEnergyController> controller = _controller;
    if (!controller) {
        co_return;
    }
    if (controller->state() != QLowEnergyController::UnconnectedState) {
        StepWait wait;
        // watchLink() would treat the disconnection as a failure. Here it is the goal, and an
        // error also ends the wait as success.
        connect(controller, &QLowEnergyController::disconnected, &wait, [&wait] { wait.succeed(); });
        connect(controller, &QLowEnergyController::errorOccurred, &wait, [&wait] { wait.succeed(); });
        controller->disconnectFromDevice();
        // A timeout is swallowed so that the release below still happens.
        try {
            co_await awaitStep(wait, limit, QStringLiteral("断开超时"));
        } catch (...) {
        }
    }
    // During the wait another connectDevice() may have installed a new controller, which must then
    // be left alone.
    if (controller == _controller) {
        releaseController();
    }
}

#include "qt_ble_central.moc"
