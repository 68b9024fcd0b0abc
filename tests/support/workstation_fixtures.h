#pragma once

#include "utils/json_read.h"

#include <QByteArray>
#include <QString>

// Replies of the workstation service as JSON files under tests/support/workstation_fixtures/,
// shared by the model tests and the fake service. Missing or malformed files abort the test.
// They are built into the program as resources, in this folder.
QString workstationFixtureFolder();
QByteArray workstationFixtureBytes(const QString& name);
Json workstationFixture(const QString& name);
