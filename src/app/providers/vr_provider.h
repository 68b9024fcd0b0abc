#pragma once

#include "providers/core/provider_scope.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// A pose as VR teleoperation keeps it: "x", "y", "z" (metres), "qw", "qx", "qy", "qz", in order.
using VrPoseMap = std::vector<std::pair<QString, double>>;

inline std::optional<double> vrPoseValue(const VrPoseMap& pose, const QString& key)
{
    for (const auto& [k, v] : pose) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

// One cell per side ("left", "right") with the same start value.
template <class T>
Family<Cell<T>> vrSideFamily(QString name, T initial)
{
    return Family<Cell<T>>{std::move(name), [initial](Ref&, const QString& id, const QString&) {
                               return std::make_unique<Cell<T>>(id, initial);
                           }};
}

// App-wide VR teleoperation state: it outlives the VR page, and the arm view draws the last target.
inline const auto vrActiveControllerProvider =
    stateProvider<QString>(QStringLiteral("vrActiveControllerProvider"), QStringLiteral("right"));
inline const auto vrGlobalEnabledProvider = stateProvider<bool>(QStringLiteral("vrGlobalEnabledProvider"), false);
inline const auto vrClientConnectedProvider = stateProvider<bool>(QStringLiteral("vrClientConnectedProvider"), false);
inline const auto vrLastReceivedTimeProvider =
    stateProvider<std::optional<QDateTime>>(QStringLiteral("vrLastReceivedTimeProvider"), std::nullopt);

inline const auto vrIsFollowingProvider = vrSideFamily<bool>(QStringLiteral("vrIsFollowingProvider"), false);
inline const auto vrTriggerHoldProvider = vrSideFamily<bool>(QStringLiteral("vrTriggerHoldProvider"), false);
inline const auto vrCurrentHandPoseProvider =
    vrSideFamily<std::optional<VrPoseMap>>(QStringLiteral("vrCurrentHandPoseProvider"), std::nullopt);
inline const auto vrZeroHandPoseProvider =
    vrSideFamily<std::optional<VrPoseMap>>(QStringLiteral("vrZeroHandPoseProvider"), std::nullopt);
inline const auto vrZeroEefPoseProvider =
    vrSideFamily<std::optional<VrPoseMap>>(QStringLiteral("vrZeroEefPoseProvider"), std::nullopt);
// Never cleared: the arm view keeps showing the last target after following stops.
inline const auto vrLastSentPoseProvider =
    vrSideFamily<std::optional<VrPoseMap>>(QStringLiteral("vrLastSentPoseProvider"), std::nullopt);
