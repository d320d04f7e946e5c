#pragma once
// Where the bytes of an uploaded file go.
//
// A file part is written to a temporary file in its target folder, and only a
// part that ended well gets its name, so a disconnect, a refusal or a write
// error never leaves a truncated file under the name, and never destroys the
// file that had it. Two connections storing one name in one folder never
// share a file.
//
// The modes that never replace write into an unnamed file (O_TMPFILE) and
// link it to its name at the end; the link fails on a taken name as a
// non-replacing rename does. With many uploads into one folder each file then
// changes the folder once instead of three times (create, and a rename's two
// entries), and a crash leaves nothing behind. Overwrite mode, a file system
// without unnamed files and a process that cannot link them through /proc
// use a file created exclusively under a hidden name
// (".<name>.<random>.part"), renamed into place at the end.
//
// Any entry holds its name, whatever it is or leads to: a link that leads
// nowhere is a taken name like any other. Overwrite mode replaces only a
// file; a link, a folder or anything else of the name stays as it is, and
// the upload takes the next free name, as in make-unique mode.
//
// Threads: an object belongs to the connection thread that made it.
#include "core/Buffilestream.h"
#include "core/PathModel.h"
#include "server/Corvesta_whenexists.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

enum class SinkResult { Ok, FileError, DiskError };

class UploadSink {
public:
    virtual ~UploadSink() = default;

    // Names the file of a new part: `name` in `folder` (an existing folder,
    // as the realms answer it) under `mode`. Back-up mode moves an existing
    // file of that name aside now, even when the part turns out empty.
    // Answers the full path (Windows form) the file is meant to get; "" when
    // the folder cannot be used.
    virtual std::string Prepare(const XFileSpec& folder, const std::string& name,
                                WhenFileExists mode) = 0;
    // Creates the temporary file for the part named last; false when it cannot.
    virtual bool Open() = 0;
    virtual bool IsOpen() const = 0;
    // False when the bytes could not be written; the caller then aborts.
    virtual bool Write(const char* data, std::size_t count) = 0;
    // Gives the temporary file its name and closes it; `fullPath` gets the
    // name it got (Windows form). On failure the temporary file is gone, and
    // so is the name when the file could not be closed.
    virtual SinkResult Finish(std::string& fullPath) = 0;
    // Drops the temporary file, if one is open. Safe to call at any time.
    virtual void Abort() = 0;
};

// The sink on the file system.
class DiskUploadSink : public UploadSink {
public:
    DiskUploadSink() = default;
    // File buffers come from `pool` (blocks of the buffer size) while bytes
    // wait in them; without a pool each file has a buffer of its own.
    explicit DiskUploadSink(std::shared_ptr<clsBlockPool> pool) : m_pool(std::move(pool)) {}
    ~DiskUploadSink() override;

    std::string Prepare(const XFileSpec& folder, const std::string& name,
                        WhenFileExists mode) override;
    bool Open() override;
    bool IsOpen() const override { return m_stream != nullptr; }
    bool Write(const char* data, std::size_t count) override;
    SinkResult Finish(std::string& fullPath) override;
    void Abort() override;

private:
    // How every step reports a failure: the system's error code and the text
    // naming the failing call and its path. The public operations turn it
    // into their own answers.
    struct stcSinkError {
        int code = 0;
        std::string text;
    };
    std::optional<stcSinkError> CreateTemporary(const std::string& native);
    // An unnamed temporary file in the folder; false when none can be made.
    bool CreateUnnamed();
    // The stream for a file named by `source` (a path and mode, or an open
    // file and its path), with a pooled buffer when the sink has a pool.
    template <class... Source> std::unique_ptr<clsBufferedFileStream> NewStream(Source&&... source);
    // Writes out the waiting bytes and ends the stream: the file is closed,
    // or, given `open`, handed over still open.
    std::optional<stcSinkError> EndStream(os::File* open = nullptr);
    // Links the unnamed `file` to `name` in the folder, never replacing;
    // `native` gets the path it was linked at.
    std::optional<stcSinkError> LinkUnnamed(const os::File& file, const std::string& name,
                                            std::string& native);
    // Moves the temporary file to `name` in the folder; `replace` lets it
    // replace a file of that name.
    std::optional<stcSinkError> MoveTemporary(const std::string& name, bool replace);
    void RemoveTemporary();
    // Whether overwrite mode may put its file in the place of `name` in the
    // folder: anything but a folder stands there (a link included), or nothing.
    bool Replaceable(const std::string& name) const;
    // MakeUniqueName in the current folder (known to exist), resuming the numbering where the
    // last search for that name in that folder stopped: a request of many
    // files of one name costs the same per file, however many came before.
    std::string UniqueName(const std::string& name);

    XFileSpec m_folder;
    std::string m_folderText; // Windows form with a trailing "\"
    std::string m_name;
    std::string m_target; // the name Prepare answered, tried first when the part ends
    WhenFileExists m_mode = kMakeUnique;
    // The named temporary file, by the native path it was created at:
    // converted once, and renamed or removed by that same path. Empty while
    // the stream writes an unnamed file.
    std::string m_tempNative;
    std::shared_ptr<clsBlockPool> m_pool;
    std::unique_ptr<clsBufferedFileStream> m_stream;
    // Folder text and name -> the number the last search answered; only
    // names that were taken are kept.
    std::unordered_map<std::string, uint64_t> m_numbers;
};

// The file buffer of an upload. Received runs longer than this go to the file
// uncopied; shorter pieces (around a boundary) gather here.
inline constexpr std::size_t kUploadFileBuffer = 64 * 1024;

// The name cut so that its UTF-8 form, as the file system stores it, has at
// most `limit` bytes; the extension is kept when it fits in half the limit.
std::string CutFileName(const std::string& name, std::size_t limit = 255);
