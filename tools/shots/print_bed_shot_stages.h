#pragma once

#include <QCoroTask>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

// The print-bed pickup page's stages for screenshots, in order: "open", "not-ready" (catalogs,
// then one-click stopped at the ready gate), "ready" (marked ready by hand), "planned" (one-click
// through scan, estimate and plan) and "executing" (the pickup run under way).
const QStringList& printBedShotStages();

// Opens the page over the connected shell in `window`, points it at `workstationUrl` and drives
// it up to `stage`. False for a stage it does not know.
QCoro::Task<bool> walkPrintBedPage(QQuickWindow* window, QString workstationUrl, QString stage);
