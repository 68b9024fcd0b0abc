#pragma once

#include "support/fake_arm.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

class FakeArmCamera;
class QWebSocket;

// The arm's calibration runtime on top of a FakeArm: started and stopped over the control
// service (8888), it answers HTTP and the event WebSocket on one port (8891) while it runs and
// does not listen while off. It takes the wrist camera while it runs. Every link to 8889 is
// recorded, so that the zero-gravity and hold commands can be checked per link.
class FakeArmCalibration : public QObject {
    Q_OBJECT
public:
    enum class Runtime { off, starting, ready };

    // How the list replies carry their records.
    enum class ListShape {
        named,       // under "cameras", "profiles", "boards", "samples"
        items,       // under "items"
        data,        // under "data"
        nullNamed,   // the named key null, the list under "items"
        objectNamed, // the named key an object, a list under "items" as well
        numberItem,  // the named list with a number among the records
    };

    struct Options {
        quint16 port = 8891;
        int readyDelayMs = 300;  // starting -> ready
        bool cameraDisabled = false;
        QString version = QStringLiteral("fake-cal-1.0");
        QSize frameSize{640, 360};
    };

    // `camera` may be null (no camera runtimes); control requests the calibration does not
    // handle go on to the fallback that was set before.
    FakeArmCalibration(FakeArm& arm, FakeArmCamera* camera, Options options, QObject* parent = nullptr);
    ~FakeArmCalibration() override;

    Runtime runtime() const { return _state; }
    FakeHttpServer& server() { return *_server; }
    void setCameraDisabled(bool disabled) { _options.cameraDisabled = disabled; }
    void setListShape(ListShape shape) { _listShape = shape; }

    int heartbeats() const { return _heartbeats; }
    bool sessionOpen() const { return _session.has_value(); }
    int acceptedSamples() const { return _accepted; }
    int rejectedSamples() const { return _rejected; }
    // Applied results, oldest first; active_hand_eye_result answers with the last.
    const QList<Json>& appliedStack() const { return _applied; }
    const QList<int>& servedFrames() const { return _servedFrames; }

    // Events to every open event client. A sample also counts into the session.
    void takeSample(bool accepted, const QStringList& reasons = {}, std::optional<double> score = 0.9,
                    bool nested = true);
    void sendMetrics(const Json& metrics, bool nested = true);
    void sendEvent(const Json& event);
    void sendEventText(const QString& text);
    void sendEventBinary(const QByteArray& bytes);
    void closeEventClients();
    void abortEventClients();
    int openEventClients() const;

    // One connection to the arm link (8889): its serial frame, its commands and how long it
    // stayed open (-1 while open).
    struct BridgeLink {
        QString serial;
        QList<Json> commands;
        QList<bool> commandsBinary;
        qint64 openedAtMs = 0;
        qint64 openMs = -1;
    };
    const QList<BridgeLink>& links() const { return _links; }
    // Links that carried the command type, in order.
    QList<BridgeLink> linksWith(const QString& commandType) const;

    // An orthonormal transform for result n (a turn about z and a shift), row-major.
    static std::array<std::array<double, 4>, 4> resultMatrix(int n);

signals:
    void eventClientOpened();
    void linkClosed(int index);
    void runtimeChanged(FakeArmCalibration::Runtime state);

private:
    std::optional<Json> onControl(const Json& request);
    Json ack(const char* type, const char* status) const;
    void start();
    void stop();
    void route();
    FakeHttpServer::Reply list(const char* key, const Json& records) const;
    FakeHttpServer::Reply sessionStart(const FakeHttpServer::Request& request);
    FakeHttpServer::Reply solve();
    FakeHttpServer::Reply apply();
    FakeHttpServer::Reply rollback();
    FakeHttpServer::Reply frame();
    Json sessionJson() const;
    void onLink(QWebSocket* socket);

    FakeArm& _arm;
    QPointer<FakeArmCamera> _camera;
    Options _options;
    FakeArm::ControlFallback _previous;
    std::unique_ptr<FakeHttpServer> _server;
    Runtime _state = Runtime::off;
    QTimer _readyTimer;
    ListShape _listShape = ListShape::named;
    int _heartbeats = 0;
    std::optional<QString> _session;
    int _sessionNumber = 0;
    int _accepted = 0;
    int _rejected = 0;
    int _sampleNumber = 0;
    std::optional<Json> _result;
    int _resultNumber = 0;
    QList<Json> _applied;
    QList<QPointer<QWebSocket>> _eventClients;
    QList<BridgeLink> _links;
    QElapsedTimer _clock;
    int _nextFrame = 1;
    QList<int> _servedFrames;
};
