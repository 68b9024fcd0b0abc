/*
 * Queues archive entries in memory and writes them out with libarchive when build() is called. The
 * adding methods only append an item and return the builder, so calls can be chained and entries
 * keep the order in which they were added. Names and link targets are not checked or normalised,
 * which is what lets a test make a hostile package.
 */
#include "plugin_archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
la_ssize_t appendTo(archive*, void* data, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(data)->append(static_cast<const char*>(buffer), qsizetype(length));
    // Reports the whole block as taken; libarchive would read a smaller count as a partial write
    // and a negative one as a failure.
    return la_ssize_t(length);
}
}  // namespace

PluginArchiveBuilder& PluginArchiveBuilder::file(const QString& name, const QByteArray& content, int mode)
{
    _items.append({Kind::file, name, content, {}, mode});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::dir(const QString& name, int mode)
{
    _items.append({Kind::dir, name, {}, {}, mode});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::symlink(const QString& name, const QString& target)
{
    _items.append({Kind::symlink, name, {}, target, 0777});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::hardlink(const QString& name, const QString& target)
{
    _items.append({Kind::hardlink, name, {}, target, 0644});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::device(const QString& name)
{
    _items.append({Kind::device, name, {}, {}, 0644});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::fifo(const QString& name)
{
    _items.append({Kind::fifo, name, {}, {}, 0644});
    return *this;
}

PluginArchiveBuilder& PluginArchiveBuilder::sparse(const QString& name, qint64 size, const QByteArray& head)
{
    // The head travels in the content field and the full length in size, which the other kinds
    // leave at 0.
    _items.append({Kind::sparse, name, head, {}, 0644, size});
    return *this;
}

// Leaves the queued items unchanged, so one builder can give both formats or be extended and built
// again.
QByteArray PluginArchiveBuilder::build(Format format) const
{
    QByteArray out;
    archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        // The pax form adds extended headers where plain tar fields are not enough, as for the
        // sparse map below.
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // A last block size of 1 means that the end of the output is not padded to a full block.
    archive_write_set_bytes_in_last_block(a, 1);
    // Only a write callback is given: out is its data pointer and needs no opening or closing.
    archive_write_open2(a, &out, nullptr, &appendTo, nullptr, nullptr);
    for (const Item& item : _items) {
        archive_entry* entry = archive_entry_new();
        const QByteArray name = item.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.content.size());
            break;
        case Kind::dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.target.toUtf8().constData());
            break;
        case Kind::hardlink:
            // A hard link is a regular entry that names another one. It gets no data, because the
            // write below is limited to files and sparse files.
            archive_entry_set_filetype(entry, AE_IFREG);
            // libarchive copies the string, so the temporary UTF-8 buffer may end with this
            // statement.
            archive_entry_set_hardlink(entry, item.target.toUtf8().constData());
            break;
        case Kind::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case Kind::sparse:
            // Only the data region is written; the writer needs no bytes for the hole.
            archive_entry_set_filetype(entry, AE_IFREG);
            // The entry declares its full length, but only the head is stored. With size 1000000
            // and head "abc", the map holds one region of 3 bytes at offset 0.
            archive_entry_set_size(entry, item.size);
            archive_entry_sparse_add_entry(entry, 0, item.content.size());
            break;
        }
        archive_entry_set_perm(entry, mode_t(item.mode));
        // The header is written from the entry as it stands, so every setter must come before this
        // call and the data after it.
        archive_write_header(a, entry);
        if ((item.kind == Kind::file || item.kind == Kind::sparse) && !item.content.isEmpty()) {
            archive_write_data(a, item.content.constData(), size_t(item.content.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes the archive's end and flushes the compressor through appendTo, so out is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}
