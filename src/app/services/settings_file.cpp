/*
 * Reads and writes one JSON object per file and keeps unusable content from being overwritten. A
 * read only notes that the file was unusable; the next write moves it to another name before the
 * new text takes its place. The object is turned into text before the disk is touched, so a value
 * that cannot be written changes nothing there.
 */
#include "settings_file.h"

#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/json_write.h"
#include "utils/safe_tree.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

namespace {
const QString kSettingsLogTag = QStringLiteral("【设置文件】");
// 8 MiB: 8 × 1,048,576 = 8,388,608 bytes, the limit handed to each read.
constexpr qint64 kMaxSettingsBytes = 8 << 20;
}  // namespace

QString settingsDirectory(const QString& overrideDir)
{
    if (!overrideDir.isEmpty()) {
        return overrideDir;
    }
    // The generic location holds no application name, so the folder added below is what separates
    // these files from those of other programs.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("vantor_console"));
}

SettingsFile::SettingsFile(QString dir, QString fileName) : _dir(std::move(dir)), _fileName(std::move(fileName)) {}

QString SettingsFile::path() const
{
    return QDir(_dir).filePath(_fileName);
}

// Saves run to the end within one call, so at the first use no save of ours is in progress and
// any temporary beside the file was left by one cut short (the station killed).
void SettingsFile::removeStaleTemporaries()
{
    if (_temporariesChecked) {
        return;
    }
    // Set once per object: later reads and writes return above without searching the folder again.
    _temporariesChecked = true;
    for (const QString& removed : atomic_file::removeStaleTemporaries(_dir, _fileName)) {
        qDebug().noquote() << kSettingsLogTag + QStringLiteral("已删除中断保存留下的临时文件 ") + removed;
    }
}

std::optional<Json> SettingsFile::readObject()
{
    removeStaleTemporaries();
    const bounded_file::ReadResult read = bounded_file::read(path(), {.maxBytes = kMaxSettingsBytes});
    if (read.outcome == bounded_file::ReadResult::Outcome::missing) {
        return std::nullopt;
    }
    if (!read.ok()) {
        qDebug().noquote() << kSettingsLogTag + QStringLiteral("无法读取 ") + path() + QStringLiteral(": ")
                                  + bounded_file::failureText(read);
        // Reading only marks the file; it keeps its place until a save needs the name.
        _brokenPending = true;
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    // Blank content holds nothing to preserve, so it is not marked and the next save simply
    // replaces it.
    if (bytes.trimmed().isEmpty()) {
        return std::nullopt;
    }
    auto json = json_read::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!json || !json->is_object()) {
        qDebug().noquote() << kSettingsLogTag + QStringLiteral("内容无法解析，下次保存前另存: ") + path();
        _brokenPending = true;
        return std::nullopt;
    }
    return json;
}

void SettingsFile::setAsideBroken()
{
    if (!_brokenPending) {
        return;
    }
    // The entry itself, never what a link points at: a link to a device is moved like a file.
    if (!safe_tree::exists(path())) {
        // The file has vanished since the failed read, so there is nothing left to move.
        _brokenPending = false;
        return;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path() + QStringLiteral(".broken-") + stamp;
    // The stamp counts whole seconds and rename would replace an existing target, so a second
    // broken file in the same second gets "-1" after the stamp, a third "-2".
    for (int n = 1; safe_tree::exists(target); ++n) {
        target = path() + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    // rename(2) alone: QFile::rename falls back to copying, which would read a FIFO or device.
    if (std::rename(QFile::encodeName(path()).constData(), QFile::encodeName(target).constData()) != 0) {
        // The mark stays set and the write ends before the replace, so the original remains in
        // place and the next save tries to move it again.
        throw SettingsWriteException(QStringLiteral("无法保存 %1：原文件无法读取且无法另存").arg(_fileName));
    }
    qDebug().noquote() << kSettingsLogTag + QStringLiteral("无法读取的文件已另存为 ") + target;
    _setAsidePath = target;
    _brokenPending = false;
}

void SettingsFile::writeObject(const Json& object)
{
    const auto text = json_write::compact(object);
    if (!text) {
        throw SettingsWriteException(QStringLiteral("无法保存 %1：内容含无效数值（NaN 或无穷大）").arg(_fileName));
    }
    if (!QDir().mkpath(_dir)) {
        throw SettingsWriteException(QStringLiteral("无法保存 %1：无法创建文件夹 %2").arg(_fileName, _dir));
    }
    removeStaleTemporaries();
    setAsideBroken();
    if (const auto failure = atomic_file::replace(path(), QByteArrayView(text->data(), qsizetype(text->size())))) {
        throw SettingsWriteException(QStringLiteral("无法保存 %1：%2").arg(_fileName, failure->reason));
    }
}
