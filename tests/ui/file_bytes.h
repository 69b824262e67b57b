#pragma once

// Files as bytes, and the std::string of a document as a QString, for the
// window tests that save and open.

#include <QString>
#include <fstream>
#include <iterator>
#include <string>

namespace mirvane::test {

inline QString text_of(const std::string& s) { return QString::fromStdString(s); }

inline void write(const QString& path, const std::string& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

inline std::string read(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mirvane::test
