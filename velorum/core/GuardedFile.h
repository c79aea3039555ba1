// Files that peers and other programs share with us: read through one guarded
// reader (regular files only, bounded, never blocking on a pipe or a device),
// written whole or not at all (a temporary name in the same folder, then
// rename), so a reader never meets a half-written file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads at most maxBytes from the start of the file at path: every caller
// names the bound its content needs, and no more than that is ever held, so
// a huge or sparse file costs no memory beyond it. Only a regular file is
// read; the open never waits for a writer. False, with the system's reason
// in error (when given), when the file cannot be opened, is no regular file,
// or a read fails; content is then empty. The descriptor is closed on every
// path, an exception included.
bool ReadRegularFile(const std::string& path, std::string* content, std::size_t maxBytes,
                     std::string* error = nullptr);

// Writes one file as a whole: Open creates a temporary file beside the
// target, Write appends to it, Commit makes it the target by rename and
// syncs the folder, so the new name survives a power cut. A write that fails
// (a full disk) is kept and makes Commit fail; whatever fails before the
// rename, the temporary file is removed and the target keeps what it held
// before.
class CWholeFileWriter {
public:
    CWholeFileWriter() = default;
    ~CWholeFileWriter();
    CWholeFileWriter(const CWholeFileWriter&) = delete;
    CWholeFileWriter& operator=(const CWholeFileWriter&) = delete;

    // False with the reason in Error() when the folder takes no new file.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    void Write(std::string_view bytes);
    // True when every byte reached the disk, the file took the target's name
    // and the folder holding that name was synced. False (reason in Error())
    // otherwise, and when nothing was open. A folder that cannot be synced
    // fails Commit although the target already holds the new content: it is
    // not yet safe from a power cut.
    bool Commit();
    // Drops the temporary file; the target is not touched.
    void Discard();
    const std::string& Error() const { return m_error; }

private:
    void Fail(int error);

    int m_fd = -1;
    std::string m_path;
    std::string m_tempPath;
    bool m_failed = false;
    std::string m_error;
};

// The whole of bytes as the new content of path (CWholeFileWriter in one
// call). False with the reason in error (when given).
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);
