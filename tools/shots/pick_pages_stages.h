#pragma once

#include "providers/core/provider_scope.h"
#include "support/fake_arm.h"
#include "support/fake_workstation_service.h"

#include <QCoroTask>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

#include <functional>

// What a stage driver of pick-pages-shot works with: the shell connected to the in-process fake
// arm, the page pushed and shown, and the fake workstation.
struct PickPageShot {
    ProviderScope& scope;
    QQuickWindow* window = nullptr;
    QQuickItem* page = nullptr;
    FakeArm& arm;
    FakeWorkstationService& workstation;
};

// Drives the shown page to its stage; the window is grabbed when the task ends.
using PickPageStageDriver = std::function<QCoro::Task<void>(PickPageShot&)>;

struct PickPageStage {
    QString name;
    PickPageStageDriver drive;
};

// One page of the tool: its QML file and its stages, in walking order.
void addPickPage(const QString& page, const QUrl& qml, QList<PickPageStage> stages);

// Each page adds itself from its own file.
void registerAssemblyStages();
void registerPrintBedStages();
