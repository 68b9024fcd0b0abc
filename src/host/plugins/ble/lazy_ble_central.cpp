/*
 * Puts off loading the Bluetooth module until a call needs it. Most calls go through central(),
 * which opens the library, creates the real central with its exported function and forwards its
 * signals; later calls reuse that central. stopScan() and disconnectDevice() look for it first and
 * do not load the module.
 */
#include "lazy_ble_central.h"

#include "utils/opened_library.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr auto kModuleName = "libquillmoor_ble.so";

QString defaultModulePath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString beside = folder + QLatin1Char('/') + QLatin1String(kModuleName);
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    // Returned without a check: a file missing here too shows up as a load failure in central().
    return folder + QStringLiteral("/../lib/") + QLatin1String(kModuleName);
}

}  // namespace

LazyBleCentral::LazyBleCentral(QString libraryPath, QObject* parent)
    : BleCentral(parent), _libraryPath(std::move(libraryPath))
{
}

// Defined here because destroying _module needs the full OpenedLibrary type, which the header only
// declares.
LazyBleCentral::~LazyBleCentral() = default;

BleCentral& LazyBleCentral::central()
{
    if (_inner) {
        return *_inner;
    }
    // Opened by its full path only: never a library of the same name found elsewhere. It stays
    // loaded (QLibrary does not unload when destroyed), as the central made from it lives on.
    const QString path = QFileInfo(_libraryPath.isEmpty() ? defaultModulePath() : _libraryPath).absoluteFilePath();
    // A failed attempt leaves _inner null, so the next call tries again with a new OpenedLibrary.
    _module = std::make_unique<OpenedLibrary>(path);
    BleCentral* (*create)(QObject*) = nullptr;
    // Name and signature must match the module's extern "C" function; the lookup goes by name and
    // cannot check the types.
    _module->resolve("quillmoorCreateBleCentral", create);
    if (!_module->ok()) {
        throw BleException(QStringLiteral("蓝牙模块无法加载（%1）").arg(QFileInfo(path).fileName()));
    }
    // Owned as a QObject child, so it is deleted in the base destructor, after _module has gone.
    // Its code must still be loaded at that point.
    _inner = create(this);
    connect(_inner, &BleCentral::deviceFound, this, &BleCentral::deviceFound);
    connect(_inner, &BleCentral::characteristicChanged, this, &BleCentral::characteristicChanged);
    connect(_inner, &BleCentral::deviceDisconnected, this, &BleCentral::deviceDisconnected);
    return *_inner;
}

void LazyBleCentral::startScan()
{
    central().startScan();
}

void LazyBleCentral::stopScan()
{
    if (_inner) {  // never opened: no scan runs
        _inner->stopScan();
    }
}

QCoro::Task<void> LazyBleCentral::connectDevice(QString deviceId, std::chrono::milliseconds limit)
{
    // If the module cannot be opened, the exception is held in the task and thrown where the
    // caller awaits it, whereas startScan() throws directly.
    co_await central().connectDevice(std::move(deviceId), limit);
}

QCoro::Task<QList<BleServiceInfo>> LazyBleCentral::discoverServices(std::chrono::milliseconds limit)
{
    co_return co_await central().discoverServices(limit);
}

QCoro::Task<void> LazyBleCentral::write(QString service, QString characteristic, QByteArray value,
                                        std::chrono::milliseconds limit)
{
    co_await central().write(std::move(service), std::move(characteristic), std::move(value), limit);
}

QCoro::Task<QByteArray> LazyBleCentral::read(QString service, QString characteristic, std::chrono::milliseconds limit)
{
    co_return co_await central().read(std::move(service), std::move(characteristic), limit);
}

QCoro::Task<void> LazyBleCentral::setNotify(QString service, QString characteristic, bool enabled,
                                            std::chrono::milliseconds limit)
{
    co_await central().setNotify(std::move(service), std::move(characteristic), enabled, limit);
}

QCoro::Task<void> LazyBleCentral::disconnectDevice(std::chrono::milliseconds limit)
{
    if (_inner) {  // never opened: nothing is connected
        co_await _inner->disconnectDevice(limit);
    }
}
