#include "core/Buffilestream.h"

#include "core/Plugin_debug.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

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

clsBufferedFileStream::clsBufferedFileStream(const std::string& fileName, uint16_t mode,
                                             int64_t bufferSize)
    : m_fileName(fileName), m_size(bufferSize > 0 ? bufferSize : kBufferSize),
      // The buffer comes first, so that a failed allocation leaves no open file behind.
      m_buffer(new unsigned char[static_cast<size_t>(m_size)]) {
    const bool creates = mode == kFileCreate || mode == kFileCreateNew;
    if (!m_file.Open(fileName, OpenFlags(mode), 0666)) {
        throw EFileStreamError(std::string(creates ? "Cannot create file: " : "Cannot open file: ") +
                                   os::LastFsErrorText(),
                               fileName, os::LastFsError());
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
    throw EFileStreamError("Could not write to file: " + m_errorText, m_fileName, m_error);
}

void clsBufferedFileStream::WriteOut(const unsigned char* data, size_t count) {
    if (m_file.WriteAll(data, count)) return;
    m_error = os::LastFsError();
    m_errorText = os::LastFsErrorText();
    RaiseWriteError();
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
        const auto waiting = static_cast<size_t>(m_used);
        m_used = 0;
        if (waiting > 0) WriteOut(m_buffer.get(), waiting);
        if (count > m_size) {
            WriteOut(bytes, static_cast<size_t>(count));
            return count;
        }
    }
    std::memcpy(m_buffer.get() + m_used, bytes, static_cast<size_t>(count));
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
            WriteOut(m_buffer.get(), waiting);
        } catch (const EFileStreamError&) {
            // Kept in m_error; the file is closed before it is reported.
        }
    }
    m_used = 0;
    if (!m_file.Close() && m_error == 0) {
        m_error = os::LastFsError();
        m_errorText = os::LastFsErrorText();
    }
    m_buffer.reset();
    if (m_error != 0) RaiseWriteError();
}
