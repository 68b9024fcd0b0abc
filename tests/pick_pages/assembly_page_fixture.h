/*
 * Drives an AssemblyTaskScreenState through space-separated step names and lets a test read back
 * the HTTP requests it caused and the results it holds. Construction starts the service, builds
 * the state on its base URL and then selects a robot. From there run() looks up each name in a
 * table and finishes that step's task before the next one, while enqueue() sets up a reply ahead
 * of the step that will ask for it. The scope is shared: selectRobot() and setPose() write
 * providers into it, and both the state and the fake runtime are built on it.
 */
#pragma once

// The assembly page's state against the fake workstation service and a fake capture runtime on
// testHost(), and the page's steps by name.
#include "support/fake_capture_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/tool_pose.h"
#include "support/workstation_fixtures.h"

#include "providers/robot_provider.h"
#include "screens/assembly_task_screen.h"
#include "utils/json_write.h"

#include <QStringList>

#include <functional>
#include <map>
#include <memory>

struct AssemblyPage {
    // Declaration order matters: the runtime takes the scope in its initializer, and the state,
    // declared last, is destroyed first, while the scope, service and runtime still exist.
    ProviderScope scope;
    FakeWorkstationService service;
    FakeCaptureRuntime runtime{scope};
    std::unique_ptr<AssemblyTaskScreenState> state;

    AssemblyPage()
    {
        // The service has to be listening before baseUrl() is read below; a failed start aborts
        // the whole test program.
        if (!service.start(testHost())) {
            qFatal("workstation: %s", qPrintable(service.errorText()));
        }
        AssemblyTaskOptions options;
        options.serviceUrl = service.baseUrl();
        state = std::make_unique<AssemblyTaskScreenState>(scope, nullptr, options);
        selectRobot(testHost().toString());
    }

    // Passing std::nullopt as the serial leaves the key out of the robot map altogether, which
    // differs from storing an empty serial.
    void selectRobot(const QString& ip, const std::optional<QString>& serial = QStringLiteral("S1"))
    {
        SelectedRobot robot{{QStringLiteral("ip"), ip}};
        if (serial) {
            robot.insert(QStringLiteral("serial"), *serial);
        }
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    }
    void setPose(bool present)
    {
        scope.set(endEffectorPoseProvider,
                  present ? std::optional<Pose>(topDownPose(0.25, 0.0, 0.2)) : std::optional<Pose>());
    }
    // Filters the service's whole request record by the fixture's path, so requests from earlier
    // steps are counted too.
    QList<FakeHttpServer::Request> requests(const QString& fixture)
    {
        QList<FakeHttpServer::Request> out;
        for (const auto& r : service.server().requests()) {
            if (r.path == workstationPathOf(fixture)) {
                out << r;
            }
        }
        return out;
    }
    void enqueue(const QString& fixture, const Json& body, int status = 200)
    {
        // A body that compact() cannot write is sent as an empty JSON object.
        const QByteArray text = QByteArray::fromStdString(json_write::compact(body).value_or("{}"));
        service.server().enqueue(workstationPathOf(fixture), jsonHttpReply(status, text));
    }

    // Runs the named steps in order: the actions ("health", "catalogs", "scan", "reconstruct",
    // "segment", "estimate", "plan", "oneClick"), and "unhealthy" and the "plan-…" forms that
    // change the fake's next reply first.
    void run(const QString& steps)
    {
        using Step = std::function<void(AssemblyPage&)>;
        const auto action = [](QCoro::Task<void> (AssemblyTaskScreenState::*task)()) {
            return Step([task](AssemblyPage& p) { runTask(((*p.state).*task)()); });
        };
        // Edits a newly loaded assembly_plan fixture and queues it before planning, so each
        // spoiled form differs from the good reply in one place only.
        const auto planWith = [action](std::function<void(Json&)> spoil) {
            return Step([action, spoil](AssemblyPage& p) {
                Json reply = workstationFixture(QStringLiteral("assembly_plan"));
                spoil(reply);
                p.enqueue(QStringLiteral("assembly_plan"), reply);
                action(&AssemblyTaskScreenState::planProcessTask)(p);
            });
        };
        // Built once and shared by every AssemblyPage, so the steps receive the page as an
        // argument and capture the local helpers by value, never this.
        static const std::map<QString, Step> table{
            {"health", action(&AssemblyTaskScreenState::refreshHealthTask)},
            {"catalogs", action(&AssemblyTaskScreenState::refreshCatalogsTask)},
            {"scan", action(&AssemblyTaskScreenState::startScanTask)},
            {"reconstruct", action(&AssemblyTaskScreenState::reconstructionTask)},
            {"segment", action(&AssemblyTaskScreenState::segmentationTask)},
            {"estimate", action(&AssemblyTaskScreenState::estimatePoseTask)},
            {"plan", action(&AssemblyTaskScreenState::planProcessTask)},
            {"oneClick", action(&AssemblyTaskScreenState::oneClickTask)},
            {"unhealthy",
             [action](AssemblyPage& p) {
                 // The reply keeps HTTP status 200; only the body reports the trouble.
                 p.enqueue(QStringLiteral("point_cloud_health"),
                           Json::parse("{\"ok\":false,\"status\":\"degraded\",\"partCount\":1,\"processCount\":1}"));
                 action(&AssemblyTaskScreenState::refreshHealthTask)(p);
             }},
            {"plan-no-candidate", planWith([](Json& r) { r.erase("selectedPlan"); })},
            {"plan-no-insertion", planWith([](Json& r) { r["selectedPlan"].erase("insertionPose"); })},
            {"plan-ik-false", planWith([](Json& r) { r["selectedPlan"]["ikReachable"] = false; })},
            {"plan-ik-absent", planWith([](Json& r) { r["selectedPlan"].erase("ikReachable"); })},
        };
        // Repeated spaces are ignored, and an empty string runs nothing.
        for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const auto found = table.find(step);
            if (found == table.end()) {
                qFatal("unknown step %s", qPrintable(step));
            }
            found->second(*this);
        }
    }

    // s r g e p o: scan, reconstruction, segmentation, estimate, plan, place-pose override.
    QString present() const
    {
        // Letters keep this fixed order whatever order the results arrived in: with scan,
        // reconstruction, segmentation and estimate held, the text is "srge".
        const auto& s = *state;
        QString out;
        out += s.scanResult() ? "s" : "";
        out += s.reconstructionResult() ? "r" : "";
        out += s.segmentationResult() ? "g" : "";
        out += s.poseEstimate() ? "e" : "";
        out += s.planResult() ? "p" : "";
        out += s.placePoseOverride() ? "o" : "";
        return out;
    }
};

// Every step up to a pose estimate.
inline const QString kStepsToEstimate = QStringLiteral("health catalogs scan reconstruct segment estimate");
