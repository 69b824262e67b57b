#include "mirvane/io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "mirvane/base/error.h"
#include "mirvane/io/json_text.h"

namespace mirvane {

namespace {

[[noreturn]] void file_error(const std::string& path, const std::string& why) {
    throw Error("FileError", "file '" + path + "': " + why);
}

[[noreturn]] void system_error(const std::string& path, const std::string& doing, int err) {
    file_error(path, doing + ": " + std::strerror(err));
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Everything a descriptor gives, in pieces: a pipe or a special file tells
// no size.
std::string read_all(int fd, const std::string& what) {
    std::string text;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error("FileError", what + ": cannot read it: " + std::strerror(errno));
        }
        if (got == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(got));
        if (text.size() > max_file_size)
            throw Error("FileError", what + ": it is larger than 16 MiB");
    }
    return text;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Where `path` leads: symbolic links followed, a relative one from its own
// folder. A link to nothing leads to the file it names.
std::string link_target(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) system_error(path, "cannot follow its link", errno);
        const std::string to(buf.data(), static_cast<std::size_t>(n));
        p = !to.empty() && to[0] == '/' ? to : folder_of(p) + "/" + to;
    }
    file_error(path, "too many levels of symbolic links");
}

// A new file in `folder` with a name of its own, made with the permissions
// the umask gives (mkstemp would give 0600).
Descriptor new_temporary(const std::string& folder, std::string& name) {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", device());
        name = folder + "/.mirvane-" + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return Descriptor(fd);
    }
    return Descriptor(-1);
}

}  // namespace

// 1-based offset of the first byte that does not start well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t first_bad_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i + 1;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) return i + 1;
            const unsigned b = s[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i + 1;
        }
        i += len;
    }
    return 0;
}

std::string read_file(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) system_error(path, "cannot open it", errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) system_error(path, "cannot read it", errno);
    if (S_ISDIR(st.st_mode)) file_error(path, "it is a folder, not a file");
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > max_file_size)
        file_error(path, "it is larger than 16 MiB");
    return read_all(fd.get(), "file '" + path + "'");
}

std::string read_standard_input() { return read_all(0, "standard input"); }

void require_utf8(const std::string& text, const std::string& what) {
    if (const std::size_t bad = first_bad_utf8(text))
        throw Error("FileError",
                    what + ": it is not UTF-8 text: a bad byte at " + text_place(text, bad));
}

std::string read_text_file(const std::string& path) {
    std::string text = read_file(path);
    require_utf8(text, "file '" + path + "'");
    return text;
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    // Saving to a symbolic link replaces the file it leads to; the link stays.
    const std::string target = link_target(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) file_error(path, "it is a folder, not a file");
    const std::string folder = folder_of(target);
    std::string temp;
    Descriptor fd = new_temporary(folder, temp);
    if (fd.get() < 0) system_error(path, "cannot write in its folder", errno);
    bool done = false;
    struct RemoveTemp {
        const std::string& name;
        const bool& done;
        ~RemoveTemp() {
            if (!done) std::remove(name.c_str());
        }
    } remove_temp{temp, done};
    // An existing file keeps its permissions; a new one has what the umask
    // gives, as any file the user makes.
    if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
        system_error(path, "cannot keep its permissions", errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            system_error(path, "cannot write it", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) system_error(path, "cannot write it", errno);
    if (!fd.close()) system_error(path, "cannot write it", errno);
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        system_error(path, "cannot replace it", errno);
    done = true;
    // The rename itself reaches the disk only with its folder.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL)
        system_error(path, "cannot write its folder to disk", errno);
}

}  // namespace mirvane
