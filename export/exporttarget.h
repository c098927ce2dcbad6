#pragma once

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Where an export's bytes go, chosen by what the name is when the export starts:
//  - "-": standard output, as it is;
//  - a FIFO or a character device: written into as a stream (a FIFO with no reader is refused);
//  - a regular file or no file: a new file under a short temporary name in the same folder,
//    renamed over the name once whole; a replaced file keeps its mode (and, as root, its owner);
//  - a symbolic link: followed, and its target replaced or created in the target's own folder.
// A folder, socket or block device, or a file with other hard links, is refused: nothing that
// is not a regular file is ever replaced, and no hard link is ever split off.
class ExportTarget
{
    Q_DECLARE_TR_FUNCTIONS(ExportTarget)

public:
    struct Opened {
        std::unique_ptr<ExportTarget> target; // null when refused
        QString error;                        // a sentence, when refused
    };
    // cancel, when given, stops a write that waits on a stream's reader.
    static Opened open(const QString &name, const std::atomic<bool> *cancel = nullptr);

    // Removes the temporary files of exports under way, for a program that ends without
    // waiting for an export stuck in the system.
    static void removeTemporaries();

    // A file name as the export's messages show it, in the marks of the reader's language.
    static QString quoted(const QString &name);

    virtual ~ExportTarget() = default;
    // False on an error (error() says which) or when cancelled while waiting.
    virtual bool write(const uint8_t *data, size_t size) = 0;
    // Makes the bytes written the file's: for a file the rename, for a stream nothing.
    virtual bool finish() = 0;
    // A stream cannot be taken back: what was written stays written.
    virtual bool isStream() const = 0;
    QString error() const { return m_error; }

protected:
    QString m_error; // the system's word for the last failure
};
