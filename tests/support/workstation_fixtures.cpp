/*
 * Loads named JSON replies from the program's Qt resources, raw or parsed, and throws
 * std::runtime_error when one cannot be used.
 */
#include "workstation_fixtures.h"

#include <QFile>

#include <stdexcept>

QString workstationFixtureFolder()
{
    return QStringLiteral(":/workstation_fixtures");
}

QByteArray workstationFixtureBytes(const QString& name)
{
    QFile file(workstationFixtureFolder() + QLatin1Char('/') + name + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing workstation fixture " + name.toStdString());
    }
    return file.readAll();
}

Json workstationFixture(const QString& name)
{
    const QByteArray bytes = workstationFixtureBytes(name);
    std::optional<Json> json = json_read::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    // An array or a plain value at the top level counts as malformed too, so callers can look up
    // keys.
    if (!json || !json->is_object()) {
        throw std::runtime_error("malformed workstation fixture " + name.toStdString());
    }
    return std::move(*json);
}
