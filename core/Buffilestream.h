#pragma once
// A write-only file stream with a 10240-byte write buffer (or one of a size
// given, or one lent by a pool of buffers that many streams share), so that
// the many small pieces in which uploaded data arrive reach the disk in few
// large writes.
//
// File names are native Linux paths (UTF-8): the path model converts its
// Windows-form texts before it hands a name here.
//
// Files are reached through the OS layer's File (platform/os/FileSystem.h).
// Write failures never vanish: the first failed write (a buffered flush or a
// direct write) raises EFileStreamError and is kept as the stream's error, so
// every later Write and the Close raise it again. Close flushes, closes and
// reports; the destructor is only the quiet fallback for paths that could not
// call Close (it flushes and closes too, but can only log a failure).
//
// A stream belongs to the thread that created it and has no lock; the pool
// (clsBlockPool) is shared by threads.
#include "platform/os/FileSystem.h"
#include "platform/os/ThreadSafety.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A file that cannot be opened or written. The message names the failing
// call, the file and the system's reason.
class EFileStreamError : public std::runtime_error {
public:
    EFileStreamError(const std::string& message, std::string fileName, int error)
        : std::runtime_error(message), m_fileName(std::move(fileName)), m_error(error) {}
    const std::string& FileName() const { return m_fileName; }
    int ErrorCode() const { return m_error; } // errno of the failing call
private:
    std::string m_fileName;
    int m_error;
};

// Open modes, as 16-bit words.
// Creates the file, or empties it when it exists.
inline constexpr uint16_t kFileCreate = 0xFFFF;
// Creates the file and fails when the name exists (nothing is ever replaced).
inline constexpr uint16_t kFileCreateNew = 0xFFFE;
// Any other word opens an existing file without emptying it; its low two bits
// are the access: 0 read only (every write then fails), 1 write, 2 read and
// write. The sharing bits (0x10-0x40) are accepted and have no effect here.
inline constexpr uint16_t kFileOpenRead = 0x0000;
inline constexpr uint16_t kFileOpenWrite = 0x0001;
inline constexpr uint16_t kFileOpenReadWrite = 0x0002;

// Blocks of one size that threads take and give back, at most `limit` of
// them at a time. A block given back is kept for the next taker, so buffers
// that come and go with connections cost no allocation in the steady state,
// leave no freed memory scattered over per-thread malloc arenas, and never
// take more than `limit` blocks of memory however many connections there
// are. Blocks go out most recently given back first, while their pages are
// still warm. Any thread; the pool must outlive every block taken from it.
class clsBlockPool {
public:
    clsBlockPool(std::size_t blockSize, std::size_t limit);
    ~clsBlockPool();
    clsBlockPool(const clsBlockPool&) = delete;
    clsBlockPool& operator=(const clsBlockPool&) = delete;

    // A block of BlockSize() bytes; null when `limit` blocks are out or no
    // memory can be had (the caller then does without).
    char* Take();
    // Gives back a block taken from this pool; null is ignored.
    void Give(char* block);
    std::size_t BlockSize() const { return m_blockSize; }
    // Blocks made so far (never more than the limit), and those out now.
    std::size_t MadeCount();
    std::size_t LentCount();

private:
    const std::size_t m_blockSize;
    const std::size_t m_limit;
    os::Mutex m_lock;
    std::vector<char*> m_free GUARDED_BY(m_lock);
    std::size_t m_made GUARDED_BY(m_lock) = 0;
    std::size_t m_lent GUARDED_BY(m_lock) = 0;
};

// One block taken from a pool for the life of the object; data() is null
// when the pool had none to give.
class clsPoolBlock {
public:
    explicit clsPoolBlock(clsBlockPool& pool) : m_pool(pool), m_data(pool.Take()) {}
    ~clsPoolBlock() { m_pool.Give(m_data); }
    clsPoolBlock(const clsPoolBlock&) = delete;
    clsPoolBlock& operator=(const clsPoolBlock&) = delete;
    char* data() const { return m_data; }
    std::size_t size() const { return m_data ? m_pool.BlockSize() : 0; }

private:
    clsBlockPool& m_pool;
    char* m_data;
};

class clsBufferedFileStream {
public:
    static constexpr int64_t kBufferSize = 10240;

    // Opens `fileName` in `mode`. New files get mode 0666 less the umask; the
    // descriptor is close-on-exec. Raises EFileStreamError ("Cannot create file:
    // open "name": reason" or "Cannot open file: open "name": reason") when the
    // file cannot be opened; std::bad_alloc when the buffer cannot be had.
    // `bufferSize` below 1 means kBufferSize.
    explicit clsBufferedFileStream(const std::string& fileName, uint16_t mode = kFileCreate,
                                   int64_t bufferSize = kBufferSize);
    // The same, with the buffer (of the pool's block size) taken from `pool`
    // only while bytes wait in it, and given back as soon as they are written:
    // a stream fed large chunks never holds one. When no block can be had, a
    // chunk goes to the file at once instead of waiting. The pool must outlive
    // the stream.
    clsBufferedFileStream(const std::string& fileName, uint16_t mode, clsBlockPool& pool);
    // The same two for a file opened elsewhere for writing, which the stream
    // takes over; `fileName` names it in the stream's messages.
    clsBufferedFileStream(os::File file, const std::string& fileName,
                          int64_t bufferSize = kBufferSize);
    clsBufferedFileStream(os::File file, const std::string& fileName, clsBlockPool& pool);
    ~clsBufferedFileStream();
    clsBufferedFileStream(const clsBufferedFileStream&) = delete;
    clsBufferedFileStream& operator=(const clsBufferedFileStream&) = delete;

    // Accepts `count` bytes and answers `count` (0 for a count of 0 or less).
    // A chunk that fits is copied into the buffer; one that does not first sends
    // the waiting bytes; a chunk larger than the buffer then goes to the file in
    // one write, uncopied, and so does one of a pooled block's size. Raises
    // EFileStreamError when a write fails or the stream is closed or already
    // failed; bytes of a failed write are lost.
    int64_t Write(const void* data, int64_t count);

    // Writes the waiting bytes and closes the file. Raises EFileStreamError when
    // that or any earlier write failed; the file is closed either way. Calling
    // it again does nothing.
    void Close();
    // Writes the waiting bytes like Close, but hands the file back still open
    // instead of closing it, for a caller with a last step to take on the
    // open file. The stream is closed after it. Raises EFileStreamError, as
    // Close does, when that or any earlier write failed, or the stream is
    // closed already; the file is then closed.
    os::File TakeFile();

    const std::string& FileName() const { return m_fileName; }
    // errno of the first failed write, 0 while every write succeeded.
    int Error() const { return m_error; }

private:
    void Open(uint16_t mode);
    // Writes the waiting bytes unless a write failed already, and gives the
    // buffer up; the stream is closed, its file still open.
    void EndWriting();
    void WriteOut(const unsigned char* data, size_t count); // raises on failure
    // Writes the waiting bytes; a pooled buffer goes back to its pool.
    void Flush();
    [[noreturn]] void RaiseWriteError() const;
    [[noreturn]] void RaiseClosed() const;

    std::string m_fileName;
    os::File m_file;
    int64_t m_size;                            // of the buffer
    std::unique_ptr<unsigned char[]> m_buffer; // own buffer (no pool)
    clsBlockPool* m_pool = nullptr;
    unsigned char* m_pooled = nullptr; // the pool's block while bytes wait in it
    int64_t m_used = 0;                // bytes waiting in the buffer, 0..m_size
    int m_error = 0;                   // sticky: the first write failure
    std::string m_errorText;           // and its call, path and reason
    bool m_closed = false;
};
