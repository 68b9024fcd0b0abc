#include "models/taught_trajectory_file.h"

#include "utils/atomic_file.h"
#include "utils/iso_date_time.h"
#include "utils/json_read.h"
#include "utils/json_write.h"
#include "utils/motion_targets.h"

#include <QFile>
#include <QFileInfo>

namespace taught_trajectory_file {
namespace {

// Frames are flat arrays; anything deeper is not a trajectory file.
constexpr int kMaxNesting = 8;

QString invalidFramesMessage()
{
    return QStringLiteral("轨迹点无效或关节数不等于6");
}

}  // namespace

QString exportFileName(const QString& name)
{
    QString safe = name;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (!keep) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("vantor_arm_trajectory_") + safe + QStringLiteral(".json");
}

QByteArray encode(const SavedTrajectory& trajectory, const QDateTime& createdAt)
{
    Json points = Json::array();
    for (const JointFrame& frame : trajectory.points) {
        Json values = Json::array();
        for (double value : frame) {
            values.push_back(value);
        }
        points.push_back(std::move(values));
    }
    const QDateTime local = createdAt.toLocalTime();
    Json root = Json::object();
    root["name"] = trajectory.name.toStdString();
    root["created_at"] = IsoDateTime::fromMicrosSinceEpoch(local.toMSecsSinceEpoch() * 1000, false).toIso().toStdString();
    root["points"] = std::move(points);
    const std::optional<std::string> text = json_write::compact(root);
    if (!text) {
        throw WriteError(QStringLiteral("轨迹含无效数字"));
    }
    return QByteArray::fromStdString(*text);
}

SavedTrajectory decode(QByteArrayView bytes, const QString& fallbackName)
{
    const std::string_view text(bytes.data(), size_t(bytes.size()));
    if (!json_read::nestingWithin(text, kMaxNesting)) {
        throw ReadError(QStringLiteral("文件嵌套过深"));
    }
    const std::optional<Json> root = json_read::parse(text);
    if (!root) {
        throw ReadError(QStringLiteral("文件不是有效的 JSON"));
    }
    if (!root->is_object()) {
        throw ReadError(QStringLiteral("文件内容不是 JSON 对象"));
    }
    SavedTrajectory trajectory;
    const Json* name = json_read::find(*root, "name");
    if (!name || name->is_null()) {
        trajectory.name = fallbackName;
    } else if (name->is_string()) {
        trajectory.name = QString::fromStdString(name->get<std::string>());
    } else {
        throw ReadError(json_read::missingFieldMessage("name"));
    }
    const Json* points = json_read::find(*root, "points");
    if (points && !points->is_null()) {
        if (!points->is_array()) {
            throw ReadError(json_read::missingFieldMessage("points"));
        }
        trajectory.points.reserve(qsizetype(points->size()));
        for (const Json& element : *points) {
            if (!element.is_array()) {
                throw ReadError(json_read::missingFieldMessage("points"));
            }
            JointFrame frame;
            frame.reserve(qsizetype(element.size()));
            for (const Json& value : element) {
                if (!value.is_number()) {
                    throw ReadError(json_read::missingFieldMessage("points"));
                }
                frame.append(value.get<double>());
            }
            trajectory.points.append(std::move(frame));
        }
    }
    if (trajectory.points.isEmpty()) {
        throw FormatError(invalidFramesMessage());
    }
    for (qsizetype i = 0; i < trajectory.points.size(); ++i) {
        if (trajectory.points[i].size() != 6) {
            throw FormatError(invalidFramesMessage());
        }
        if (const auto reason = motion_targets::checkJointFrame(trajectory.points[i])) {
            throw FormatError(QStringLiteral("第 %1 个轨迹点%2").arg(i + 1).arg(*reason));
        }
    }
    return trajectory;
}

void write(const QString& path, const QByteArray& bytes)
{
    if (const auto failure = atomic_file::replace(path, bytes)) {
        throw WriteError(failure->reason);
    }
}

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ReadError(file.errorString());
    }
    if (file.size() > kMaxFileBytes) {
        throw ReadError(QStringLiteral("文件过大（超过 64 MiB）"));
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        throw ReadError(QStringLiteral("文件过大（超过 64 MiB）"));
    }
    if (file.error() != QFileDevice::NoError) {
        throw ReadError(file.errorString());
    }
    return bytes;
}

}  // namespace taught_trajectory_file
