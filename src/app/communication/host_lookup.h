#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

enum class HostLookupOutcome { found, notFound, timedOut };

// Resolves a host name (an address answers at once) with the system resolver. Lets a caller
// find out that a server cannot be reached before it sets up a TLS client for it.
QCoro::Task<HostLookupOutcome> lookUpHost(QString host, std::chrono::milliseconds deadline);
