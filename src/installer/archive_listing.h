#pragma once

// Reading a component archive's entries without unpacking it, with the installer's own
// readers: how the release tool finds out, before publishing, whether the launcher can
// install an archive and what it would put where.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_reader.h"

namespace vexa::installer {

// The archive formats the installer unpacks, chosen by the path's ending, ASCII letters
// compared without regard to case: ".zip" is ZIP, ".tar.gz" and ".tgz" a tar stream
// inside gzip. None for any other path (or one that is not valid Unicode).
enum class ArchiveFormat { Zip, TarGz };
std::optional<ArchiveFormat> archive_format(const std::filesystem::path& archive);

// An archive opened for reading, with its format.
struct OpenedArchive {
    ArchiveFormat format;
    platform::FileReader file;
};

// Opens an archive whose path names a format archive_format knows.
// Error: "Unknown archive format: {}" or "Cannot open {}: {}".
std::expected<OpenedArchive, std::string> open_archive(const std::filesystem::path& archive);

// The paths the archive unpacks to below its target folder, '/' separated UTF-8, in the
// archive's order; a folder's path ends in '/'. The archive is read whole, as
// install_archive reads it (every check, every entry's data decoded), and nothing is
// written. Refused too, since the installer would not put them where the archive says
// or could not put them there on Windows: an entry name that is empty, absolute or has a
// drive, climbs with "..", or holds a name Windows cannot keep as it is
// (windows_file_name would change it); an entry below a file of the archive, a file
// where the archive makes a folder (in a ZIP archive also the other way round), paths
// compared without regard to ASCII letter case; and, stricter than the installer, an
// entry written through a symbolic link of the archive. Entries that name only the
// target itself ("./") are left out.
// Error: "Unknown archive format: {}", "Cannot open {}: {}", the errors of
// read_zip_entries and read_targz_entries, or "entry \"{}\" {}" (the entry's fault).
std::expected<std::vector<std::string>, std::string> list_archive_entries(
    const std::filesystem::path& archive);

}  // namespace vexa::installer
