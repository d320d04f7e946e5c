#pragma once
// Test helpers: reading and replacing files, a private temporary folder and
// scoped environment variables.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace testenv {

// The whole content of a file, as bytes ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Copied by the stream buffer in blocks: a character at a time, a
    // plug-in file of the sanitizer build takes seconds.
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    return std::move(bytes).str();
}

// The file's bytes once `done` says they are complete (a writer in another
// process may not have finished yet), or as they are when `bound` has passed.
inline std::string ReadFileOnce(const std::filesystem::path& path,
                                const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string bytes = ReadFile(path);
    while (!done(bytes) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bytes = ReadFile(path);
    }
    return bytes;
}

// The file's bytes once they hold `text` `times` times.
inline std::string ReadFileOnceItHolds(const std::filesystem::path& path, const std::string& text,
                                       size_t times = 1) {
    return ReadFileOnce(path, [&](const std::string& bytes) {
        size_t found = 0;
        for (size_t at = bytes.find(text); at != std::string::npos;
             at = bytes.find(text, at + text.size()))
            ++found;
        return found >= times;
    });
}

// Replaces the file's content by `bytes`, creating it and its folders when
// missing.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every occurrence of `from` replaced by `to`, left to right.
inline std::string ReplaceEvery(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// How many of this process's descriptors (or those of the process whose
// descriptor folder `descriptors` is) hold a file of `folder`, with a name
// there or none (an unnamed file, or one removed since): the files being
// written in it, which a listing of the folder may not show.
inline int OpenFilesIn(const std::filesystem::path& folder,
                       const std::filesystem::path& descriptors = "/proc/self/fd") {
    std::error_code error;
    const std::string prefix = std::filesystem::canonical(folder, error).string() + "/";
    if (error) return 0;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        const std::string held = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && held.rfind(prefix, 0) == 0 && held.find('/', prefix.size()) == held.npos)
            ++count;
    }
    return count;
}

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvesta-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace testenv
