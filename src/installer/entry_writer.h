#pragma once

// Writing unpacked archive entries through the platform layer (paths of any length, the
// working folder never changed), shared by the ZIP and the tar.gz unpackers.

#include <archive.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::installer {

// Creates the folders above files written one after another (platform::create_folders,
// so the paths must have their links resolved). The last folder made is remembered:
// consecutive files of one folder skip the walk. forget() after anything that may have
// removed a folder.
class ParentFolders {
  public:
    // Error: "<system message> (os error <code>)".
    std::expected<void, std::string> make_for(const std::filesystem::path& file);
    void forget() { last_.clear(); }

  private:
    std::filesystem::path last_;
};

// Where writing an entry's file failed, and the error text (the system's, or the
// reader's for Step::Read).
struct EntryWriteError {
    enum class Step { Create, Read, Write };
    Step step;
    std::string text;
};

// Creates the file at out (an existing file there is truncated) and fills it with the
// reader's data of its current entry, block by block, each at its offset (the holes of a
// sparse entry, and the rest up to size, become zero bytes). A block that the reader
// delivers with a warning (ZIP: the CRC-32 mismatch reported with the last block) is
// written before the failure is reported.
std::expected<void, EntryWriteError> write_entry_file(struct archive* reader,
                                                      const std::filesystem::path& out,
                                                      std::uint64_t size = 0);

// Creates the file at out (an existing file there is truncated) holding contents.
std::expected<void, EntryWriteError> write_entry_file(const std::filesystem::path& out,
                                                      std::string_view contents);

}  // namespace vexa::installer
