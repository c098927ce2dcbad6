#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <optional>

// The guards of the small files the program keeps in the clip folder (the phrase list, the voices):
// only a regular file inside the folder is read, without blocking on a pipe and never more than the
// caller takes; a write replaces the file whole or not at all and never goes through a link that
// leads out of the folder; a file that could not be read is moved aside rather than replaced.
// Callers word the messages; what comes from here is the system's reason.
class FolderFile
{
    Q_DECLARE_TR_FUNCTIONS(FolderFile)

public:
    struct Read {
        enum class Status {
            Read,        // bytes holds the file, or its first limit + 1 bytes when it is larger
            Missing,     // no file of that name
            LinkOutside, // a symbolic link leading out of the folder: target says where
            NotRegular,  // a pipe, device, socket or folder
            Failed,      // cause holds errno (no permission, a read error)
        };
        Status status = Status::Missing;
        QByteArray bytes;
        QString target;
        int cause = 0;
    };
    // Reads `name` in `folder`: at most `limit` + 1 bytes, so that the caller can tell a larger file.
    static Read read(const QString &folder, const QString &name, qint64 limit);

    // Replaces `name` in `folder` whole with `bytes` through a temporary file renamed over it; a link
    // inside the folder is written through to its target. On failure the old file is untouched and
    // the reason (the system's words) is returned.
    static std::optional<QString> write(const QString &folder, const QString &name, const QByteArray &bytes);

    // Where `name` in `folder` leads when it is a symbolic link whose end lies outside the folder
    // (or cannot be found: a loop, a folder that is not there); nullopt for anything else.
    static std::optional<QString> linkOutside(const QString &folder, const QString &name);

    // Names tried when a file is set aside: "<name><suffix>", then "-2" up to this.
    static constexpr int SetAsideNames = 100;
    // Renames whatever is at `name` to "<name><suffix>", or "<name><suffix>-2" ... the first name not
    // taken, never replacing anything (not even a link to nothing). The new name, or nullopt with
    // *cause the errno (EEXIST when every name is taken).
    static std::optional<QString> setAside(const QString &folder, const QString &name, const QString &suffix,
                                           int *cause);

    // What tells one version of the file from another: where it is stored, its size and its
    // modification time. Equal stamps: nobody wrote the file in between.
    struct Stamp {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const Stamp &) const = default;
    };
    static Stamp stamp(const QString &folder, const QString &name);
};
