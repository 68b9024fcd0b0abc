#pragma once

#include "screens/arm_view/arm_model.h"

#include "providers/core/provider_scope.h"

#include "scene3d/objects.h"
#include "scene3d/viewer.h"

#include <QPointer>

#include <memory>
#include <optional>

// The tool path of the selected taught trajectory: the model is posed through every frame for a
// moment, and the tool points join into one line from green (start) to red (end). A selection
// equal in joints 1 to 3 to the one last drawn is not drawn again, also after a reload.
class ToolPathLayer {
public:
    // Follows selectedTrajectoryProvider from now on (`context` scopes the listener).
    ToolPathLayer(ProviderScope& scope, QObject* context);
    ~ToolPathLayer();
    ToolPathLayer(const ToolPathLayer&) = delete;
    ToolPathLayer& operator=(const ToolPathLayer&) = delete;

    // Where the next selection is drawn; what was selected before stays as it is.
    void attach(scene3d::Viewer& viewer, ArmModel& arm);
    // Removes the line and forgets the scene and the model; the record of the last drawn
    // selection stays.
    void detach();
    void removeLine();

    scene3d::Drawable* line() const { return _line.get(); }
    // How many times a path was computed (the same-trajectory check skips it).
    int drawCount() const { return _draws; }

private:
    void onSelection();
    bool alreadyDrawn(const QList<JointFrame>& frames) const;
    void draw(const QList<JointFrame>& frames);

    QPointer<ProviderScope> _scope;
    QPointer<scene3d::Viewer> _viewer;
    ArmModel* _arm = nullptr;
    std::shared_ptr<scene3d::Drawable> _line;
    std::optional<QList<JointFrame>> _lastDrawn;
    int _draws = 0;
    CellSubscription _subscription;
};
