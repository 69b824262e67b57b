#pragma once

// Files read and written whole: the reading of texts the user keeps, and
// the atomic replacement of a file. Qt-free, shared by the windows and the
// command-line program.

#include <cstddef>
#include <string>

namespace mirvane {

// Largest file that read_text_file reads.
constexpr std::size_t max_file_size = 16u << 20;

// The whole file, as bytes. Throws Error ("FileError") naming the file and
// the fault: missing, a folder, unreadable, or over max_file_size.
std::string read_file(const std::string& path);
// The same for everything on standard input.
std::string read_standard_input();
// 1-based offset of the first byte of `text` that does not start well-formed
// UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t first_bad_utf8(const std::string& text);
// Throws Error ("FileError") starting with `what` when `text` is not UTF-8,
// naming the place of the first bad byte.
void require_utf8(const std::string& text, const std::string& what);
// read_file, then require_utf8.
std::string read_text_file(const std::string& path);

// Replaces the file at `path` by `bytes` all at once: written to a new file
// in the same folder, flushed to disk, then renamed over the old one, so a
// failure leaves the old file whole. Throws Error ("FileError") naming the
// file and the fault (a folder that cannot be written, a full disk, ...).
void write_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace mirvane
