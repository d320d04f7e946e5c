#pragma once
// Loopback helpers for the tests that run the real upload server: a free port,
// a port held by someone else, and a browser that posts a form and reads the
// whole answer.
#include "tests/support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hosttest {

using testsupport::FreePort;

inline sockaddr_in Address(uint32_t host, int port) {
    return testsupport::LoopbackAddress(port, host);
}

using testsupport::HeldPort;

// True when something accepts connections on the loopback port.
inline bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Address(INADDR_LOOPBACK, port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A multipart form with text fields only.
inline std::string FormRequest(const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                "\r\n";
    body += "--XyZ--\r\n";
    return "POST " + target +
           " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A browser that has sent its request; reads wait at most 20 s, so a fault
// shows as a failed test instead of a hang.
class Browser {
public:
    Browser(int port, const std::string& request)
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval tv{20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr = Address(INADDR_LOOPBACK, port);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }
    ~Browser() { Close(); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Everything the server sends until it closes.
    std::string Answer() {
        std::string answer;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }
    // Goes away without reading.
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace hosttest
