/*
 * Keeps the digest of the last hand-over in one file: written whole, compared whole, removed
 * without reporting.
 */
#include "self_update/update_attempt.h"

#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/file_tree.h"

namespace vexa::self_update {

bool repeats_last_attempt(const std::filesystem::path& attempt_file, std::string_view sha256) {
    const auto recorded = platform::read_whole_file(attempt_file);
    // A failed read makes this false, so a missing file never blocks an update.
    return recorded && *recorded == sha256;
}

std::expected<void, std::string> remember_attempt(const std::filesystem::path& attempt_file,
                                                  std::string_view sha256) {
    return platform::write_file_atomically(attempt_file, sha256);
}

void forget_attempt(const std::filesystem::path& attempt_file) {
    (void)platform::remove_file(attempt_file);
}

}  // namespace vexa::self_update
