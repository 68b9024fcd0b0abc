#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds plug-in packages in memory, hostile entries included: names with "..", absolute
// names, links anywhere, hard links, devices, FIFOs and any mode bits.
class PluginArchiveBuilder {
public:
    enum class Format { tarGz, zip };

    PluginArchiveBuilder& file(const QString& name, const QByteArray& content, int mode = 0644);
    PluginArchiveBuilder& dir(const QString& name, int mode = 0755);
    PluginArchiveBuilder& symlink(const QString& name, const QString& target);
    PluginArchiveBuilder& hardlink(const QString& name, const QString& target);
    PluginArchiveBuilder& device(const QString& name);
    PluginArchiveBuilder& fifo(const QString& name);
    // A sparse file of `size` bytes: `head` at its start, the rest one hole (a few hundred
    // stored bytes, whatever the size).
    PluginArchiveBuilder& sparse(const QString& name, qint64 size, const QByteArray& head);

    QByteArray build(Format format = Format::tarGz) const;

private:
    enum class Kind { file, dir, symlink, hardlink, device, fifo, sparse };
    struct Item {
        Kind kind;
        QString name;
        QByteArray content;
        QString target;
        int mode;
        qint64 size = 0;
    };
    QList<Item> _items;
};
