#pragma once

#include <QString>
#include <optional>

namespace arvo {

// What makes a file the same file whatever path leads to it: links, hard links and renames
// keep it, replacing the file by another of the same name does not.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that path leads to (links followed); none when there is no file.
std::optional<FileIdentity> IdentityOf(const QString& path);

} // namespace arvo
