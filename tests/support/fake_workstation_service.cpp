/*
 * Answers workstation requests from JSON fixtures that are adjusted to each request. start()
 * writes the PLY files, routes a default reply for each fixture path and then listens. After that,
 * onRequest() runs inside the server's signal, builds a fresh body from the fixture, fills in file
 * paths, session, captures, readiness and any plan fault, and replaces the route just before the
 * server reads it. What lasts between requests is the session counter, the set of printers marked
 * ready and the chosen fault and point count.
 */
#include "fake_workstation_service.h"

#include "ply_writer.h"
#include "utils/json_write.h"
#include "workstation_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace {

// The two groups are the session id and the capture index:
// .../session/session-3/capture/12/preview.jpg gives "session-3" and 12.
const QString kPreviewPattern = QStringLiteral(R"(^/api/point-cloud-grasp/session/([^/]+)/capture/(\d+)/preview\.jpg$)");

QByteArray previewJpeg(const QString& sessionId, int index)
{
    QImage image(160, 120, QImage::Format_RGB32);
    // Red steps through five shades by index, so neighbouring captures look different: index 7
    // gives 40 + 30 * 2 = 100.
    image.fill(QColor(40 + 30 * (index % 5), 90, 140));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, sessionId + QStringLiteral(" #") + QString::number(index));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A table top with a box on it, in metres in the base frame.
std::vector<PlyPoint> scenePoints(int count, float cx, float cy)
{
    std::vector<PlyPoint> points;
    points.reserve(size_t(std::max(count, 0)));
    // The points fill a grid with side columns, the whole part of the root of count. For 2000
    // points that is 44, and the last ones fall in row 45, where v is 45/44 and just passes 1. The
    // inner limits keep the root and the divisor valid for a zero or negative count, which returns
    // no points.
    const int side = std::max(1, int(std::sqrt(double(std::max(count, 1)))));
    for (int i = 0; i < count; ++i) {
        const float u = float(i % side) / float(side);
        const float v = float(i / side) / float(side);
        const bool onBox = (i % 4) == 0;
        PlyPoint p;
        if (onBox) {
            // The box top is 5 cm by 4 cm around (cx, cy) and 3 cm above the table: with cx at
            // 0.3, x runs from 0.275 towards 0.325. One point in four lands here.
            p.position = {cx - 0.025f + 0.05f * u, cy - 0.02f + 0.04f * v, 0.03f};
            p.color = {230, 140, 40};
        } else {
            p.position = {0.1f + 0.6f * u, -0.3f + 0.72f * v, 0.0f};
            p.color = {120, 120, 120};
        }
        points.push_back(p);
    }
    return points;
}

}  // namespace

// The match is exact, and an unknown name gives no value, so a caller can tell a typing error from
// "none".
std::optional<FakeWorkstationService::PlanFault> FakeWorkstationService::planFaultFromName(const QString& name)
{
    static const QList<std::pair<QString, PlanFault>> names = {
        {"none", PlanFault::none}, {"text", PlanFault::text}, {"nan", PlanFault::nan},
        {"ik-false", PlanFault::ikFalse}, {"far", PlanFault::far}, {"skew", PlanFault::skew},
    };
    for (const auto& [text, fault] : names) {
        if (text == name) {
            return fault;
        }
    }
    return std::nullopt;
}

// Both start() and onRequest() read this table. Some paths share a fixture, such as check-ready
// and mark-ready, and onRequest() then tells them apart by the end of the path.
const QList<std::pair<QString, QString>>& FakeWorkstationService::fixtureRoutes()
{
    static const QList<std::pair<QString, QString>> routes = {
        {"/api/point-cloud-grasp/health", "point_cloud_health"},
        {"/api/point-cloud-grasp/scan", "point_cloud_scan"},
        {"/api/point-cloud-grasp/reconstruct", "point_cloud_reconstruct"},
        {"/api/point-cloud-grasp/segment", "point_cloud_segment"},
        {"/api/point-cloud-grasp/fit", "point_cloud_fit"},
        {"/api/assembly/parts", "assembly_parts"},
        {"/api/assembly/processes", "assembly_processes"},
        {"/api/assembly/estimate-pose", "assembly_estimate"},
        {"/api/assembly/plan-process", "assembly_plan"},
        {"/api/print-bed-pickup/health", "print_bed_health"},
        {"/api/print-bed-pickup/printers", "print_bed_printers"},
        {"/api/print-bed-pickup/recipes", "print_bed_recipes"},
        {"/api/print-bed-pickup/check-ready", "print_bed_ready"},
        {"/api/print-bed-pickup/mark-ready", "print_bed_ready"},
        {"/api/print-bed-pickup/scan", "point_cloud_scan"},
        {"/api/print-bed-pickup/estimate-pose", "print_bed_estimate"},
        {"/api/print-bed-pickup/plan", "print_bed_plan"},
        {"/api/print-bed-pickup/execute", "print_bed_execute"},
    };
    return routes;
}

FakeWorkstationService::FakeWorkstationService(QObject* parent) : QObject(parent)
{
    // Direct: the reply for this very request is set before the server picks it.
    connect(&_server, &FakeHttpServer::requestReceived, this, &FakeWorkstationService::onRequest, Qt::DirectConnection);
}

bool FakeWorkstationService::start(const QHostAddress& host, quint16 port)
{
    // The files come first because the bodies routed below carry their paths.
    if (!writeFiles()) {
        return false;
    }
    for (const auto& [path, fixture] : fixtureRoutes()) {
        answerJson(path, withFiles(workstationFixture(fixture)));
    }
    if (!_server.start(host, port)) {
        _error = _server.errorText();
        return false;
    }
    return true;
}

QString FakeWorkstationService::baseUrl() const
{
    return _server.url(QString()).toString(QUrl::StripTrailingSlash);
}

bool FakeWorkstationService::writeFiles()
{
    if (!_files.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return false;
    }
    const bool written = writePlyPointCloud(_files.filePath("scene.ply"), scenePoints(_scenePoints, 0.3f, -0.05f))
                         && writePlyPointCloud(_files.filePath("cluster_0.ply"), scenePoints(200, 0.3f, -0.05f))
                         && writePlyPointCloud(_files.filePath("cluster_1.ply"), scenePoints(120, 0.45f, 0.1f))
                         && writePlyPointCloud(_files.filePath("aligned.ply"), scenePoints(150, 0.3f, -0.05f));
    if (!written) {
        _error = QStringLiteral("cannot write the fake's PLY files");
    }
    return written;
}

// Paths in the fixtures name files of the fake's own folder.
Json FakeWorkstationService::withFiles(Json body) const
{
    static const QList<std::pair<const char*, const char*>> files = {
        {"scenePath", "scene.ply"}, {"sceneSegmentedPath", "scene.ply"}, {"alignedModelPath", "aligned.ply"},
        {"targetClusterPath", "cluster_0.ply"},
    };
    for (const auto& [key, file] : files) {
        // A null or absent path is left alone, so a fixture can still say that there is no such
        // file.
        if (body.contains(key) && body[key].is_string()) {
            body[key] = _files.filePath(QString::fromLatin1(file)).toStdString();
        }
    }
    if (body.contains("clusters")) {
        for (Json& cluster : body["clusters"]) {
            // The rank picks the file: rank 1 gets cluster_1.ply, and a cluster without a rank
            // gets cluster_0.ply. writeFiles() makes files for ranks 0 and 1, so a fixture with a
            // higher rank needs another one there.
            cluster["path"] = _files.filePath(QStringLiteral("cluster_%1.ply").arg(json_read::optInt(cluster, "rank").value_or(0))).toStdString();
        }
    }
    return body;
}

// Each fault changes a single value in a copy of the candidate, so a client that rejects the plan
// does so for that one reason.
Json FakeWorkstationService::spoiled(Json candidate) const
{
    switch (_planFault) {
    case PlanFault::none:
        break;
    case PlanFault::text:
        candidate["pregraspPose"]["matrix"][0][3] = "x";
        break;
    case PlanFault::nan:
        // JSON has no number for NaN, so it travels as text.
        candidate["graspPose"]["matrix"][1][1] = "NaN";
        break;
    case PlanFault::ikFalse:
        candidate["ikReachable"] = false;
        break;
    case PlanFault::far:
        candidate["pregraspPose"]["matrix"][0][3] = 1.2;
        break;
    case PlanFault::skew:
        // No entry of a rotation matrix can exceed 1, so 1.2 here means the pose is no longer a
        // rigid one.
        candidate["graspPose"]["matrix"][0][0] = 1.2;
        break;
    }
    return candidate;
}

void FakeWorkstationService::answerJson(const QString& path, const Json& body)
{
    FakeHttpServer::Reply reply;
    reply.body = QByteArray::fromStdString(json_write::compact(body).value_or("{}"));
    _server.route(path, reply);
}

void FakeWorkstationService::onRequest(const FakeHttpServer::Request& request)
{
    static const QRegularExpression preview(kPreviewPattern);
    if (const auto match = preview.match(request.path); match.hasMatch()) {
        FakeHttpServer::Reply reply;
        reply.contentType = "image/jpeg";
        reply.body = previewJpeg(match.captured(1), match.captured(2).toInt());
        _server.route(request.path, reply);
        return;
    }
    QString fixture;
    for (const auto& [path, name] : fixtureRoutes()) {
        if (path == request.path) {
            fixture = name;
        }
    }
    // Paths outside the table keep whatever route the server already has for them.
    if (fixture.isEmpty()) {
        return;
    }
    // A missing body or one that is not an object counts as an empty object, so the lookups below
    // fall back to their defaults.
    const Json asked = request.json && request.json->is_object() ? *request.json : Json::object();
    // Starting from the fixture each time keeps one request's changes out of the next answer.
    Json body = withFiles(workstationFixture(fixture));
    const Json* session = json_read::find(asked, "sessionId");
    if (request.path.endsWith(QLatin1String("/scan"))) {
        // A scan that names a session continues it; otherwise the counter makes a new id,
        // "session-1" for the first.
        const std::string id =
            session && session->is_string() ? session->get<std::string>() : "session-" + std::to_string(++_sessions);
        const qint64 count = request.path.contains(QLatin1String("print-bed")) ? 1 : json_read::optInt(asked, "count").value_or(1);
        Json captures = Json::array();
        // The fixture's first capture is the pattern for at most 50 entries: a count of 3 gives
        // indexes 0 to 2 with frame ids 1200 to 1202. The new list replaces the fixture's only
        // after the loop, because the loop still copies from it.
        for (qint64 i = 0; i < std::clamp<qint64>(count, 0, 50); ++i) {
            Json capture = body["captures"][0];
            capture["captureIndex"] = i;
            capture["frameId"] = 1200 + i;
            captures.push_back(capture);
        }
        body["sessionId"] = id;
        body["captures"] = captures;
        body["captureCount"] = count;
    } else if (session && session->is_string() && body.contains("sessionId")) {
        // The other endpoints echo the caller's session, but only where the fixture has that
        // field.
        body["sessionId"] = *session;
    }
    // A printer counts as ready for pickup only once someone marked it ready.
    const Json* printer = json_read::find(asked, "printerId");
    const QString printerId = printer && printer->is_string() ? QString::fromStdString(printer->get<std::string>()) : QString();
    if (request.path.endsWith(QLatin1String("/mark-ready"))) {
        // Nothing takes a printer out of this set, so one mark lasts as long as this object.
        _markedReady.insert(printerId);
    } else if (request.path.endsWith(QLatin1String("/check-ready")) && !_markedReady.contains(printerId)) {
        body["ready"] = false;
        body["reasons"] = Json::array({"热床温度尚未降到取件阈值", "等待人工确认可取件"});
    }
    if (request.path.endsWith(QLatin1String("/reconstruct"))) {
        // This is the present setting, while scene.ply was written at start(), so setScenePoints()
        // belongs before start() if the two are to agree.
        body["pointCount"] = _scenePoints;
    }
    if (body.contains("selectedPlan") && body["selectedPlan"].is_object()) {
        body["selectedPlan"] = spoiled(body["selectedPlan"]);
    }
    answerJson(request.path, body);
}
