#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_reader.h"

namespace vexa::installer {

// Unpacks a gzip-compressed tar archive into target, an existing folder. Entries keep
// their ordinary names below the target (root and drive prefixes dropped); an entry
// whose name holds ".." or nothing is skipped. Regular files, folders and symbolic and
// hard links are created, modification times applied, existing files overwritten;
// other entry kinds (devices, pipes) are skipped. Nothing is ever written through a
// symbolic link, and a hard link must lead to a file inside target. Folders get their
// times and modes last, deepest first. The process's working folder is never changed.
// The archive comes opened. Error: "Cannot extract tar.gz: {}".
std::expected<void, std::string> unpack_targz(platform::FileReader file,
                                              const std::filesystem::path& target);

}  // namespace vexa::installer
