#pragma once

#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"

#include <QtQml/qqml.h>

// The navigation types live below the QML module; QML knows them by these names.
struct AppNavigatorForeign {
    Q_GADGET
    QML_FOREIGN(AppNavigator)
    QML_NAMED_ELEMENT(AppNavigator)
    QML_UNCREATABLE("owned by MyAppState")
};

struct DialogHandleForeign {
    Q_GADGET
    QML_FOREIGN(DialogHandle)
    QML_NAMED_ELEMENT(DialogHandle)
    QML_UNCREATABLE("opened by AppNavigator")
};

struct ProgressModelForeign {
    Q_GADGET
    QML_FOREIGN(ProgressModel)
    QML_NAMED_ELEMENT(ProgressModel)
    QML_UNCREATABLE("made by the flow that opens the dialog")
};
