/*
 * Supplies the plugin catalog, from the configured https address or, when that gives no usable
 * answer, from a manifest built in memory. The fetch checks the status, decodes the body by its
 * declared charset and parses it; a failure at one of these steps ends in the local catalog
 * instead of an error for the caller. The local catalog depends on whether a repository root is
 * found near the working directory, which decides the script, port, version and package folder.
 */
#include "workstation_plugin_catalog_service.h"

#include "services/update_server.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace {
// The GUI project's manifest file, the marker of the repository-root search.
const QString projectMarker = QStringLiteral("CMakeLists.txt");

// The first match wins. A missing header and an empty one look the same to the caller.
QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// `root` chooses between two entries: the core plugin script, which gets the repository path
// through its environment, or the sample script, which needs no repository.
Json localManifestJson(const std::optional<QString>& root, const QString& packageDir, const QString& platform)
{
    Json entry = Json::object();
    entry["command"] = "python3";
    if (root) {
        // The port appears here and again in healthUrl; change both together, or the health
        // address no longer matches the started process.
        entry["args"] = {"bin/run_workstation_core_plugin.py", "--host", "127.0.0.1", "--port", "8893"};
        entry["workingDirectory"] = "${bundleRoot}";
        entry["healthUrl"] = "http://127.0.0.1:8893/api/point-cloud-grasp/health";
        entry["environment"] = {{"VANTORARM_REPO_ROOT", root->toStdString()}};
    } else {
        entry["args"] = {"bin/sample_workstation_core_plugin.py", "--port", "8960"};
        entry["workingDirectory"] = "${bundleRoot}";
        entry["healthUrl"] = "http://127.0.0.1:8960/health";
    }
    Json package{{"localDirectory", packageDir.toStdString()}, {"entry", entry}};
    Json json = Json::object();
    json["pluginId"] = "workstation-core";
    json["name"] = "Workstation Core";
    json["version"] = root ? "0.2.0-dev" : "0.1.0-dev";
    json["category"] = "core_workstation";
    json["summary"] = "打印板取件、工件装配、视觉抓取";
    json["description"] = "安装后即可使用工作台相关功能。";
    json["minGuiVersion"] = "1.0.0";
    json["releaseNotes"] = {"支持在能力中心安装与启动", "统一提供工作台相关功能"};
    // Both architectures share one package, as the entry starts a Python script from a local
    // folder. Only the given platform is listed.
    json["platforms"] = {{platform.toStdString(), {{"variants", {{"x64", package}, {"arm64", package}}}}}};
    return json;
}
}  // namespace

// Gives no text when the charset is unknown or the bytes do not fit it, so the caller never parses
// a half-decoded body. The header is lower-cased first: `Text/Plain; Charset="UTF-8"` yields utf-8
// once the quotes are stripped.
std::optional<QString> decodeReplyText(const HttpResponse& response)
{
    const QByteArray contentType = headerValue(response.headers, "Content-Type").toLower();
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith("charset=")) {
            charset = item.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
                charset = charset.mid(1, charset.size() - 2);
            }
        }
    }
    // With no charset given, application/json and types such as application/problem+json are read
    // as UTF-8, everything else, a missing header included, as Latin-1.
    if (charset.isEmpty()) {
        const bool json = contentType.split(';').value(0).trimmed().endsWith("json");
        charset = json ? "utf-8" : "iso-8859-1";
    }
    // Stateless, because the body is complete: a multi-byte character cut off at the end counts as
    // an error instead of waiting for more input.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        return std::nullopt;
    }
    // The conversion happens on assignment to QString, so the type must stay spelled out; with
    // `auto`, hasError would be asked before anything was decoded.
    QString text = decoder.decode(response.body);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

WorkstationPluginCatalogService::WorkstationPluginCatalogService() : WorkstationPluginCatalogService(Options{}) {}

WorkstationPluginCatalogService::WorkstationPluginCatalogService(Options options) : _options(std::move(options))
{
    _http.setExtraCaCertificates(_options.extraCaCertificates);
}

QUrl WorkstationPluginCatalogService::defaultCatalogUri()
{
    return UpdateServer::pluginCatalogUri();
}

// Without a configured folder the process's current directory is read at each call, so a later
// change of it takes effect.
QString WorkstationPluginCatalogService::workingDirectory() const
{
    return _options.workingDirectory.isEmpty() ? QDir::currentPath() : _options.workingDirectory;
}

// The service must outlive the returned task, since its options are used again after the wait.
QCoro::Task<WorkstationPluginCatalog> WorkstationPluginCatalogService::fetchCatalog()
{
    // An address with another scheme, or an empty one, skips the network and goes straight to the
    // local catalog.
    if (_options.catalogUri.scheme() == QLatin1String("https")) {
        try {
            HttpLimits limits;
            limits.deadline = _options.timeout;
            limits.maxBodyBytes = _options.maxBodyBytes;
            HttpHeaders headers{{"Accept", "application/json"}};
            const QUrl address = _options.catalogUri;
            const HttpResponse response = co_await _http.get(address, std::move(headers), limits);
            // Only 200 counts; other statuses, successful ones such as 204 included, lead to the
            // local catalog.
            if (response.status == 200) {
                if (const std::optional<QString> text = decodeReplyText(response)) {
                    co_return WorkstationPluginCatalog::fromJsonString(*text);
                }
            }
        } catch (const std::exception& error) {
            // Silent by design: the local-development catalog stands in.
            qDebug() << "【能力中心】插件目录获取失败:" << error.what();
        }
    }
    co_return localDevelopmentCatalog();
}

// Looks in the working directory, then in its parent. From /w/repo the two marker files match
// directly; from /w/repo/desktop_gui the folder's name and its manifest match, and the result is
// /w/repo/desktop_gui/.. with the dots left in.
std::optional<QString> WorkstationPluginCatalogService::findRepositoryRoot() const
{
    const QString cwd = workingDirectory();
    for (const QString& candidate : {cwd, cwd + QStringLiteral("/..")}) {
        const QString absolute = QFileInfo(candidate).absoluteFilePath();
        const QDir dir(absolute);
        // Two files are required because a folder named desktop_gui alone would not prove that
        // this is the whole repository.
        if (isFile(dir.filePath(QStringLiteral("desktop_gui/") + projectMarker)) &&
            isFile(dir.filePath(QStringLiteral("arm_driver_new/ARCHITECTURE.md")))) {
            return absolute;
        }
        if (isFile(dir.filePath(projectMarker)) && QFileInfo(absolute).fileName() == QLatin1String("desktop_gui")) {
            return absolute + QStringLiteral("/..");
        }
    }
    return std::nullopt;
}

// Nothing here checks that the package folder exists; the manifest only names it.
WorkstationPluginCatalog WorkstationPluginCatalogService::localDevelopmentCatalog() const
{
    const std::optional<QString> root = findRepositoryRoot();
    const QString samples = root ? QDir(*root).filePath(QStringLiteral("desktop_gui/plugin_samples"))
                                 : QDir(workingDirectory()).filePath(QStringLiteral("plugin_samples"));
    QString packageDir = QDir(samples).filePath(QStringLiteral("workstation_core"));
    // Offered for this platform only from the folder the operator named; otherwise listed under
    // the other desktop platform, where it resolves to nothing here.
    QString platform = _options.platform == QLatin1String("macos") ? QStringLiteral("linux") : QStringLiteral("macos");
    // The named folder replaces path and platform only; script, port and version still follow from
    // whether a root was found.
    if (!_options.devPackageDirectory.isEmpty()) {
        packageDir = QFileInfo(_options.devPackageDirectory).absoluteFilePath();
        platform = _options.platform;
    }
    WorkstationPluginCatalog catalog;
    catalog.generatedAt = utcNow();
    catalog.plugins << WorkstationPluginManifest::fromJson(localManifestJson(root, packageDir, platform));
    return catalog;
}
