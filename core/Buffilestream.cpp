#include "core/Buffilestream.h"

#include "core/Plugin_debug.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::system_category().message(error);
}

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

// The write buffer. Taken from the heap: mapping pages per stream measured far
// slower with many connections (each unmap stops every thread of the process).
struct clsBufferedFileStream::PageBuffer {
    void* base;
    size_t size;
    explicit PageBuffer(size_t bytes) : size(bytes) {
        base = ::operator new(size);
    }
    ~PageBuffer() { ::operator delete(base); }
};

clsBufferedFileStream::clsBufferedFileStream(const std::string& fileName, uint16_t mode,
                                             WriteCall writeCall, int64_t bufferSize)
    : m_fileName(fileName), m_write(writeCall ? writeCall : &::write),
      m_size(bufferSize > 0 ? bufferSize : kBufferSize),
      // The buffer comes first, so that a failed allocation leaves no open file behind.
      m_pages(std::make_unique<PageBuffer>(static_cast<size_t>(m_size))),
      m_buffer(static_cast<unsigned char*>(m_pages->base)) {
    const bool creates = mode == kFileCreate || mode == kFileCreateNew;
    do {
        m_fd = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        const int error = errno;
        throw EFileStreamError(
            std::string(creates ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                "\". " + Reason(error),
            fileName, error);
    }
}

clsBufferedFileStream::~clsBufferedFileStream() {
    if (m_closed) return;
    try {
        Close();
    } catch (const std::exception& e) {
        // Callers that care about the outcome call Close; here it can only be logged.
        DebugLog(std::string("clsBufferedFileStream: ") + e.what());
    } catch (...) {
    }
}

void clsBufferedFileStream::RaiseWriteError() const {
    throw EFileStreamError("Could not write to file \"" + m_fileName + "\": " + Reason(m_error),
                           m_fileName, m_error);
}

void clsBufferedFileStream::WriteOut(const unsigned char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = m_write(m_fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing is as good as a failed one.
            m_error = n < 0 && errno != 0 ? errno : EIO;
            RaiseWriteError();
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
}

void clsBufferedFileStream::WriteOutWith(const unsigned char* data, size_t count) {
    size_t waiting = static_cast<size_t>(m_used);
    m_used = 0;
    if (m_write != &::write || waiting == 0) {
        if (waiting > 0) WriteOut(m_buffer, waiting);
        return WriteOut(data, count);
    }
    const unsigned char* held = m_buffer;
    while (waiting > 0) {
        iovec parts[2] = {{const_cast<unsigned char*>(held), waiting}, {const_cast<unsigned char*>(data), count}};
        const ssize_t n = ::writev(m_fd, parts, 2);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = n < 0 && errno != 0 ? errno : EIO;
            RaiseWriteError();
        }
        if (static_cast<size_t>(n) < waiting) {
            held += n;
            waiting -= static_cast<size_t>(n);
            continue;
        }
        const size_t taken = static_cast<size_t>(n) - waiting;
        waiting = 0;
        data += taken;
        count -= taken;
    }
    if (count > 0) WriteOut(data, count);
}

int64_t clsBufferedFileStream::Write(const void* data, int64_t count) {
    if (m_closed) {
        throw EFileStreamError("Could not write to file \"" + m_fileName + "\": the file is closed",
                               m_fileName, EBADF);
    }
    if (m_error != 0) RaiseWriteError();
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (m_used + count > m_size) {
        if (count > m_size) {
            WriteOutWith(bytes, static_cast<size_t>(count));
            return count;
        }
        const auto waiting = static_cast<size_t>(m_used);
        m_used = 0;
        WriteOut(m_buffer, waiting);
    }
    std::memcpy(m_buffer + m_used, bytes, static_cast<size_t>(count));
    m_used += count;
    return count;
}

void clsBufferedFileStream::Close() {
    if (m_closed) return;
    m_closed = true;
    if (m_error == 0 && m_used > 0) {
        const auto waiting = static_cast<size_t>(m_used);
        m_used = 0;
        try {
            WriteOut(m_buffer, waiting);
        } catch (const EFileStreamError&) {
            // Kept in m_error; the file is closed before it is reported.
        }
    }
    m_used = 0;
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(m_fd) != 0 && errno != EINTR && m_error == 0) m_error = errno;
    m_fd = -1;
    m_buffer = nullptr;
    m_pages.reset();
    if (m_error != 0) RaiseWriteError();
}
