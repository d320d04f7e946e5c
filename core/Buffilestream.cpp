/*
 * Buffers writes to one file, with either an owned buffer or a block borrowed from a clsBlockPool
 * only while bytes wait in it. Write copies small chunks and sends large ones straight to the
 * file; Flush empties the buffer and returns a pooled block; EndWriting ends writing for both
 * Close and TakeFile. The first write failure is stored in m_error and raised again by every later
 * call, and m_closed stops any further writing, including by the destructor.
 */
#include "core/Buffilestream.h"

#include "core/Plugin_debug.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace {

// kFileCreate and kFileCreateNew are tested whole before the low two bits are read, since both
// have those bits set. Any other word uses only its low two bits: 0x0011 gives O_WRONLY, and a
// value of 3 falls to O_RDWR.
int OpenFlags(uint16_t mode) {
    switch (mode) {
    case kFileCreate:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case kFileCreateNew:
        return O_WRONLY | O_CREAT | O_EXCL;
    default:
        switch (mode & 3) {
        case 0:
            return O_RDONLY;
        case 1:
            return O_WRONLY;
        default:
            return O_RDWR;
        }
    }
}

} // namespace

clsBlockPool::clsBlockPool(std::size_t blockSize, std::size_t limit)
    : m_blockSize(blockSize), m_limit(limit) {}

clsBlockPool::~clsBlockPool() {
    os::MutexLock guard(m_lock);
    for (char* block : m_free)
        delete[] block;
}

// Blocks given back are reused before a new one is made, so m_made only reaches m_limit when every
// made block is out at once.
char* clsBlockPool::Take() {
    os::MutexLock guard(m_lock);
    if (!m_free.empty()) {
        char* block = m_free.back();
        m_free.pop_back();
        ++m_lent;
        return block;
    }
    if (m_made == m_limit) return nullptr;
    // Room for every block, so that giving one back never allocates.
    if (m_free.capacity() < m_limit) m_free.reserve(m_limit);
    char* block = new (std::nothrow) char[m_blockSize];
    if (!block) return nullptr;
    ++m_made;
    ++m_lent;
    return block;
}

void clsBlockPool::Give(char* block) {
    if (!block) return;
    os::MutexLock guard(m_lock);
    m_free.push_back(block);
    --m_lent;
}

std::size_t clsBlockPool::MadeCount() {
    os::MutexLock guard(m_lock);
    return m_made;
}

std::size_t clsBlockPool::LentCount() {
    os::MutexLock guard(m_lock);
    return m_lent;
}

// The buffer comes first, so that a failed allocation leaves no open file behind.
clsBufferedFileStream::clsBufferedFileStream(const std::string& fileName, uint16_t mode,
                                             int64_t bufferSize)
    : clsBufferedFileStream(os::File(), fileName, bufferSize) {
    // The delegated constructor has already finished, so if Open throws here the destructor still
    // runs; Open sets m_closed first so that it does not try to close a file that never opened.
    Open(mode);
}

clsBufferedFileStream::clsBufferedFileStream(const std::string& fileName, uint16_t mode,
                                             clsBlockPool& pool)
    : clsBufferedFileStream(os::File(), fileName, pool) {
    Open(mode);
}

clsBufferedFileStream::clsBufferedFileStream(os::File file, const std::string& fileName,
                                             int64_t bufferSize)
    : m_fileName(fileName), m_file(std::move(file)),
      m_size(bufferSize > 0 ? bufferSize : kBufferSize),
      m_buffer(new unsigned char[static_cast<size_t>(m_size)]) {}

clsBufferedFileStream::clsBufferedFileStream(os::File file, const std::string& fileName,
                                             clsBlockPool& pool)
    : m_fileName(fileName), m_file(std::move(file)), m_size(static_cast<int64_t>(pool.BlockSize())),
      m_pool(&pool) {}

void clsBufferedFileStream::Open(uint16_t mode) {
    const bool creates = mode == kFileCreate || mode == kFileCreateNew;
    if (!m_file.Open(m_fileName, OpenFlags(mode), 0666)) {
        m_closed = true; // nothing for the destructor to write or close
        throw EFileStreamError(
            std::string(creates ? "Cannot create file: " : "Cannot open file: ") +
                os::LastFsErrorText(),
            m_fileName, os::LastFsError());
    }
}

clsBufferedFileStream::~clsBufferedFileStream() {
    if (m_closed) return;
    // Nothing may leave a destructor, so every failure is caught here, including ones that are not
    // std::exception.
    try {
        Close();
    } catch (const std::exception& e) {
        // Callers that care about the outcome call Close; here it can only be logged.
        DebugLog(std::string("clsBufferedFileStream: ") + e.what());
    } catch (...) {
    }
}

void clsBufferedFileStream::RaiseWriteError() const {
    throw EFileStreamError("Could not write to file: " + m_errorText, m_fileName, m_error);
}

void clsBufferedFileStream::RaiseClosed() const {
    throw EFileStreamError("Could not write to file \"" + m_fileName + "\": the file is closed",
                           m_fileName, EBADF);
}

void clsBufferedFileStream::WriteOut(const unsigned char* data, size_t count) {
    if (m_file.WriteAll(data, count)) return;
    m_error = os::LastFsError();
    m_errorText = os::LastFsErrorText();
    RaiseWriteError();
}

void clsBufferedFileStream::Flush() {
    // m_used and m_pooled are cleared before the write, so a failed write loses its bytes instead
    // of retrying them. The block goes back to the pool whether the write succeeds or throws.
    const auto waiting = static_cast<size_t>(m_used);
    m_used = 0;
    unsigned char* pooled = m_pooled;
    m_pooled = nullptr;
    try {
        if (waiting > 0) WriteOut(pooled ? pooled : m_buffer.get(), waiting);
    } catch (...) {
        if (pooled) m_pool->Give(reinterpret_cast<char*>(pooled));
        throw;
    }
    if (pooled) m_pool->Give(reinterpret_cast<char*>(pooled));
}

int64_t clsBufferedFileStream::Write(const void* data, int64_t count) {
    if (m_closed) RaiseClosed();
    if (m_error != 0) RaiseWriteError();
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // With m_size 10240 and 10000 bytes waiting, a 500-byte chunk first flushes the 10000 and is
    // then copied in; a 20000-byte chunk flushes and then takes the direct write below.
    if (m_used + count > m_size) Flush();
    // A chunk larger than the buffer goes out uncopied. So does one that fills
    // it exactly when the buffer would be a pooled block, taken only to be
    // filled and given back.
    if (m_used == 0 && (count > m_size || (m_pool && count == m_size))) {
        WriteOut(bytes, static_cast<size_t>(count));
        return count;
    }
    unsigned char* buffer = m_buffer.get();
    if (m_pool) {
        // A block is taken only when bytes are about to wait, and Flush gives it back, so an idle
        // stream holds no block.
        if (!m_pooled) m_pooled = reinterpret_cast<unsigned char*>(m_pool->Take());
        if (!m_pooled) {
            // Without a buffer the chunk cannot wait: it goes out now.
            WriteOut(bytes, static_cast<size_t>(count));
            return count;
        }
        buffer = m_pooled;
    }
    std::memcpy(buffer + m_used, bytes, static_cast<size_t>(count));
    m_used += count;
    return count;
}

void clsBufferedFileStream::EndWriting() {
    m_closed = true;
    try {
        // An earlier failure means the buffered bytes are dropped. WriteOut has already stored any
        // new failure, so Close or TakeFile raises it after the file is closed.
        if (m_error == 0) Flush();
    } catch (const EFileStreamError&) {
        // Kept in m_error; the file is closed before it is reported.
    }
    if (m_pooled) m_pool->Give(reinterpret_cast<char*>(m_pooled));
    m_pooled = nullptr;
    m_used = 0;
    m_buffer.reset();
}

void clsBufferedFileStream::Close() {
    if (m_closed) return;
    EndWriting();
    // A failed close is recorded only when no write failed before it, so the first error is the
    // one reported.
    if (!m_file.Close() && m_error == 0) {
        m_error = os::LastFsError();
        m_errorText = os::LastFsErrorText();
    }
    if (m_error != 0) RaiseWriteError();
}

os::File clsBufferedFileStream::TakeFile() {
    if (m_closed) RaiseClosed();
    EndWriting();
    if (m_error != 0) {
        m_file.Close();
        RaiseWriteError();
    }
    // EndWriting has set m_closed, so the destructor leaves the file it has handed out alone.
    return std::move(m_file);
}
