#include "lazy_ble_central.h"
#include "qt_ble_central.h"
#include "support/run_task.h"
#include "support/test_class.h"

#include <QBluetoothLocalDevice>
#include <QTest>

namespace {

// The first message a call gives, or empty when it gives none.
template <class Call>
QString thrownBy(Call call)
{
    try {
        call();
    } catch (const BleException& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

template <class T>
QString thrownByTask(QCoro::Task<T> task)
{
    return thrownBy([&] { runTask(std::move(task)); });
}

}  // namespace

// The host's central opens the Bluetooth module when first used.
class TestLazyBleCentral : public QObject {
    Q_OBJECT
private slots:
    void missingModuleFailsEachUseWithItsName()
    {
        LazyBleCentral central(QStringLiteral("/nonexistent/libquillmoor_ble.so"));
        const QString expected = QStringLiteral("蓝牙模块无法加载（libquillmoor_ble.so）");
        QCOMPARE(thrownBy([&] { central.startScan(); }), expected);
        QCOMPARE(thrownByTask(central.connectDevice(QStringLiteral("AA:BB"), std::chrono::milliseconds(100))),
                 expected);
        QCOMPARE(thrownByTask(central.read(QStringLiteral("s"), QStringLiteral("c"), std::chrono::milliseconds(100))),
                 expected);
        // Nothing was opened, so nothing scans or is connected: stopping never throws.
        QCOMPARE(thrownBy([&] { central.stopScan(); }), QString());
        QCOMPARE(thrownByTask(central.disconnectDevice(std::chrono::milliseconds(100))), QString());
        QVERIFY(!central.opened());
    }

    void moduleAnswersAsTheCentralItHolds()
    {
        LazyBleCentral central(QStringLiteral(QUILLMOOR_BLE_MODULE));
        QVERIFY(!central.opened());
        // Stopping before any scan opens nothing.
        central.stopScan();
        QVERIFY(!central.opened());
        const QString lazyError = thrownBy([&] { central.startScan(); });
        QVERIFY(central.opened());
        QtBleCentral direct;
        const QString directError = thrownBy([&] { direct.startScan(); });
        if (directError.isEmpty()) {
            central.stopScan();
            direct.stopScan();
            QSKIP("this machine has a Bluetooth adapter");
        }
        // No adapter here: the module's central says what the plug-in itself says.
        QCOMPARE(lazyError, directError);
        QCOMPARE(thrownByTask(central.disconnectDevice(std::chrono::milliseconds(100))), QString());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestLazyBleCentral)
#include "test_lazy_ble_central.moc"
