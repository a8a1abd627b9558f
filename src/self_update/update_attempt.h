#pragma once

// The guard against a swap that keeps failing. The update script has no error handling:
// when its copy fails (the file still locked, no write access) it restarts the old build,
// which would see the same digest difference, hand over again and restart two seconds
// later, forever, without ever starting the client. So each hand-over first writes the
// digest it is meant to install into a small file in the temporary folder
// (launcher_update_attempt_file). A start that finds the manifest still publishing that
// digest while it runs another build knows the last hand-over did not take effect: it
// skips the self-update once and forgets the attempt, so the start after it tries again.
// A newly published digest is tried at once.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::self_update {

// Whether the file names sha256 as the digest of the last hand-over (the whole file,
// compared byte for byte). A missing or unreadable file names none.
bool repeats_last_attempt(const std::filesystem::path& attempt_file, std::string_view sha256);

// Writes sha256 as the whole file (replaced in one step). Error: the system error text.
std::expected<void, std::string> remember_attempt(const std::filesystem::path& attempt_file,
                                                  std::string_view sha256);

// Removes the file if it is there; a failure is not reported (a stale file costs at
// most one skipped update).
void forget_attempt(const std::filesystem::path& attempt_file);

}  // namespace vexa::self_update
