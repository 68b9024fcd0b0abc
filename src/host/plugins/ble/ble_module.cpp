// The entry of libquillmoor_ble: the host opens this library when Bluetooth is first used, so a
// start does not load Qt Bluetooth.
#include "qt_ble_central.h"

extern "C" Q_DECL_EXPORT BleCentral* quillmoorCreateBleCentral(QObject* parent)
{
    return new QtBleCentral(parent);
}
