#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/entry_path.h"
#include "platform/file_reader.h"

namespace vexa::installer {

// Unpacks a gzip-compressed tar archive into target, an existing folder. Entries keep
// their ordinary names below the target (root and drive prefixes dropped); an entry
// whose name holds ".." or nothing is skipped. Regular files, folders and symbolic and
// hard links are created, modification times applied, existing files overwritten;
// other entry kinds (devices, pipes) are skipped. Nothing is ever written through a
// symbolic link that leads outside target, and a hard link must lead to a file inside
// target. Files get their modes (minus the umask; on Windows a file without the
// owner-write bit becomes read-only) and times at once, folders last, deepest first.
// Entries are written through the platform's file functions, so paths of any length
// work and the process's working folder is never changed.
// The archive comes opened. Error: "Cannot extract tar.gz: {}" with the reader's text,
// or "failed to create `{}`", "failed to unpack `{}`", "failed to set permissions to {}
// for `{}`", "failed to set mtime for `{}`", "{} when hard linking {} to {}", "{} when
// symlinking {} to {}", "symlink destination for {} is empty".
std::expected<void, std::string> unpack_targz(platform::FileReader file,
                                              const std::filesystem::path& target);

// Reads a gzip-compressed tar archive as unpack_targz does (every gzip member checked,
// nothing but padding after the last), but writes nothing: the entries of the kinds that
// unpacking creates (files, folders, links), in order, with their names as stored. Also
// refused: a hard link whose target is absolute or climbs out with "..", a symbolic link
// with an empty destination. Error: "Cannot extract tar.gz: {}".
std::expected<std::vector<StoredEntry>, std::string> read_targz_entries(platform::FileReader file);

}  // namespace vexa::installer
