/*
 * Reads project and setup documents from files or standard input, with a size limit and a UTF-8
 * check. It tells a project (a "setup" member plus optimizer parameters) apart from a bare setup
 * document. Documents are written back with 4-space indentation and the shortest round-trip
 * floats. It also builds a CSV of a gradient program. Files are replaced through a temporary file
 * in the same folder, which is fsynced and then renamed over the target.
 */
#include "mirvane/project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mirvane/documents.h"
#include "mirvane/error.h"
#include "mirvane/texts.h"

namespace mirvane {

namespace {

using json = nlohmann::ordered_json;

// Every file failure raises an Error of kind "FileError" that quotes the path.
[[noreturn]] void file_error(const std::string& path, const std::string& why) {
    throw Error("FileError", "file '" + path + "': " + why);
}

// err is taken as an argument, so the caller's errno is read before string building can change it.
[[noreturn]] void system_error(const std::string& path, const std::string& doing, int err) {
    file_error(path, doing + ": " + std::strerror(err));
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    // A negative fd from a failed open is held but never closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        // fd_ is cleared before closing, so the destructor will not close it a second time even if
        // this close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// 1-based offset of the first byte that does not start well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t first_bad_utf8(const std::string& text) {
    // Example: "a\xC3" has i=1 and len=2, then i+1 >= n, so it returns 2. Lead bytes C0, C1 and F5
    // and above fall to the else branch.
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
        // Lead byte E0 needs A0..BF, which rules out overlong forms. ED stops at 9F, which rules
        // out surrogates. F0 needs 90 and up, and F4 stops at 8F, which caps the code point at
        // U+10FFFF.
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
            // A sequence cut off by the end of the text is reported at its lead byte.
            if (i + k >= n) return i + 1;
            const unsigned b = s[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i + 1;
        }
        i += len;
    }
    return 0;
}

// True if any top-level key is one of setup_document_keys.
bool has_setup_key(const json& doc) {
    for (const auto& item : doc.items())
        for (const char* k : setup_document_keys)
            if (item.key() == k) return true;
    return false;
}

// Everything a descriptor gives, in pieces: a pipe or a special file tells
// no size.
std::string read_all(int fd, const std::string& what) {
    // The size is checked after each 64 KiB chunk, so an endless stream fails once it passes
    // max_file_size. Reads interrupted by a signal are retried.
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

// Examples: "a.json" gives ".", "/a.json" gives "/", "d/a.json" gives "d".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string read_file(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) system_error(path, "cannot open it", errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) system_error(path, "cannot read it", errno);
    if (S_ISDIR(st.st_mode)) file_error(path, "it is a folder, not a file");
    // Only regular files report a useful size; pipes and devices are still limited by read_all.
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > max_file_size)
        file_error(path, "it is larger than 16 MiB");
    return read_all(fd.get(), "file '" + path + "'");
}

std::string read_standard_input() { return read_all(0, "standard input"); }

void require_utf8(const std::string& text, const std::string& what) {
    // bad is a 1-based offset, and 0 means the text is valid.
    if (const std::size_t bad = first_bad_utf8(text))
        throw Error("FileError",
                    what + ": it is not UTF-8 text: a bad byte at " + text_place(text, bad));
}

std::string read_text_file(const std::string& path) {
    std::string text = read_file(path);
    require_utf8(text, "file '" + path + "'");
    return text;
}

// Without "setup", the whole object is a setup document if it has any setup key. With "setup",
// only "setup", "optimizer_parameters" and "result" may appear; "result" is accepted but not kept.
Project parse_project(const std::string& text, const std::string& what) {
    const json doc = parse_json(text, what);
    if (!doc.is_object())
        throw Error("FileError", what + ": holds " + std::string(doc.type_name()) +
                                     ", not a project or a setup document");
    if (!doc.contains("setup")) {
        if (!has_setup_key(doc))
            throw Error("FileError", what +
                                         ": neither a project (\"setup\" and "
                                         "\"optimizer_parameters\") nor a setup document");
        return {doc, std::nullopt};
    }
    for (const auto& item : doc.items()) {
        const std::string& key = item.key();
        if (key != "setup" && key != "optimizer_parameters" && key != "result")
            throw Error("FileError", what + ": unexpected member '" + key + "' in a project");
    }
    Project project{doc.at("setup"), std::nullopt};
    if (!project.setup.is_object())
        throw Error("FileError", what + ": the project's \"setup\" must be an object, not " +
                                     std::string(project.setup.type_name()));
    if (doc.contains("optimizer_parameters")) {
        project.optimizer_parameters = doc.at("optimizer_parameters");
        if (!project.optimizer_parameters->is_object())
            throw Error("FileError",
                        what + ": the project's \"optimizer_parameters\" must be an object, not " +
                            std::string(project.optimizer_parameters->type_name()));
    }
    return project;
}

Project read_project(const std::string& path) {
    return parse_project(read_text_file(path), "file '" + path + "'");
}

namespace {

// The library's own printer is not always shortest; this one is.
std::string shortest(Real x) {
    // JSON has no infinity or NaN, so those print as null. Plain to_chars gives the shortest text
    // that reads back to the same value. ".0" is added so that 2 prints as "2.0" and stays a
    // float, while "1e+20" already has an "e" and is left as is.
    if (!std::isfinite(x)) return "null";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string out(buf, res.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Members sit 4 spaces per level deeper than their closing bracket. Strings, integers, booleans
// and null go through dump.
void write_document(const json& doc, int depth, std::string& out) {
    const std::string pad(static_cast<std::size_t>(4 * (depth + 1)), ' ');
    const std::string close_pad(static_cast<std::size_t>(4 * depth), ' ');
    switch (doc.type()) {
        case json::value_t::number_float:
            out += shortest(doc.get<Real>());
            return;
        case json::value_t::array: {
            if (doc.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < doc.size(); ++i) {
                out += pad;
                write_document(doc[i], depth + 1, out);
                out += i + 1 < doc.size() ? ",\n" : "\n";
            }
            out += close_pad + "]";
            return;
        }
        case json::value_t::object: {
            if (doc.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            std::size_t i = 0;
            for (const auto& item : doc.items()) {
                // The key goes through dump so that quotes and control characters in it are
                // escaped.
                out += pad + json(item.key()).dump() + ": ";
                write_document(item.value(), depth + 1, out);
                // ++i counts members, so the last one gets no trailing comma.
                out += ++i < doc.size() ? ",\n" : "\n";
            }
            out += close_pad + "}";
            return;
        }
        default:
            out += doc.dump();
    }
}

}  // namespace

std::string document_text(const json& doc) {
    std::string out;
    write_document(doc, 0, out);
    return out;
}

json project_document(const json& setup, const json& optimizer_parameters) {
    // ordered_json keeps "setup" before "optimizer_parameters" in the output.
    json doc = json::object();
    doc["setup"] = setup;
    doc["optimizer_parameters"] = optimizer_parameters;
    return doc;
}

std::string project_text(const json& setup, const json& optimizer_parameters) {
    return document_text(project_document(setup, optimizer_parameters)) + "\n";
}

// setup is taken by value, so the caller's document is left unchanged.
json with_program(json setup, const RealVector& step_phis, const RealVector& step_times) {
    setup["step_phis"] = step_phis;
    setup["step_times"] = step_times;
    return setup;
}

// Rows beyond the shorter of the two vectors are ignored. Example: phis {0.1}, times {5}, end_phi
// 0.9 and run_time 10 give a row from 0 to 5 at 10 %, then a row from 5 to 10 at 90 %.
std::string program_csv(const RealVector& step_phis, const RealVector& step_times, Real end_phi,
                        Real run_time) {
    const std::size_t n = std::min(step_phis.size(), step_times.size());
    std::string out = "start_time,end_time,phi_percent\n";
    Real start = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        out += format_fixed(start, 4) + "," + format_fixed(step_times[i], 4) + "," +
               format_fixed(step_phis[i] * 100.0, 3) + "\n";
        start = step_times[i];
    }
    out += format_fixed(start, 4) + "," + format_fixed(run_time, 4) + "," +
           format_fixed(end_phi * 100.0, 3) + "\n";
    return out;
}

// Readers see either the old file or the new one whole, never a partial write.
void write_file_atomically(const std::string& path, const std::string& bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        file_error(path, "it is a folder, not a file");
    // The temporary file is made in the target's own folder, so the rename stays on one
    // filesystem.
    std::string temp = folder_of(path) + "/.mirvane-XXXXXX";
    Descriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0) system_error(path, "cannot write in its folder", errno);
    // An existing file keeps its permissions.
    ::fchmod(fd.get(), ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool done = false;
    // On any throw before the rename, the temporary file is removed; done is set only after the
    // rename succeeds.
    struct RemoveTemp {
        const std::string& name;
        const bool& done;
        ~RemoveTemp() {
            if (!done) std::remove(name.c_str());
        }
    } remove_temp{temp, done};
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may store fewer bytes than asked, so the loop continues from where it stopped.
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            system_error(path, "cannot write it", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the name points to it.
    if (::fsync(fd.get()) != 0) system_error(path, "cannot write it", errno);
    // Write errors can surface only at close, so its result is checked.
    if (!fd.close()) system_error(path, "cannot write it", errno);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        system_error(path, "cannot replace it", errno);
    done = true;
}

}  // namespace mirvane
