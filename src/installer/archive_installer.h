#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vexa::installer {

// Unpacks a downloaded component archive into target, replacing whatever was there.
// target must lie inside the data folder, links in its existing part resolved (a link at
// target itself is not followed: it is replaced as a link); otherwise nothing on disk is
// touched and the error names target. A plain file at target is an error. The archive,
// chosen by the lower-cased path's ending (".zip" is ZIP; ".tar.gz" and ".tgz" are a tar
// stream inside gzip), is unpacked into a staging folder beside target,
// "<name>.vexa-staging-<process id>"; only when it is complete does it take target's
// place: the old tree is renamed aside ("<name>.vexa-aside-<process id>"), the staging
// folder renamed to target, and the old tree removed. Any failure before the swap removes
// the staging folder and leaves the old tree exactly as it was.
// Error messages: "Cannot remove {}: {}" (the old tree cannot be moved aside), "Cannot
// create {}: {}", "Unknown archive format: {}", "Cannot open {}: {}", and those of
// unpack_zip and unpack_targz (paths in them name target, not the staging folder).
std::expected<void, std::string> install_archive(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);

// Copies a downloaded file onto target (which must lie inside the data folder, checked as
// for install_archive), replacing an existing file or link there, after creating
// target's missing parent folders. The copy goes to "<name>.vexa-new-<process id>" beside
// target and is renamed over it, so target holds the old or the new file whole; a link
// at target is replaced, never written through. source is left in place.
// Error: "Cannot create dir {}: {}", "Cannot copy {} to {}: {}".
std::expected<void, std::string> install_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// Tidies what an interrupted install or state save left in the data folder, best effort:
// staging folders and temporary copies are removed; an old tree set aside is put back
// when its target is missing (the process ended between the two renames of the swap, so
// the state still records the old tree) and removed otherwise; "state.json.<id>.tmp"
// files are removed. Links are not followed. Meant for the start of a run, while no other
// launcher can be installing.
void remove_install_leftovers(const std::filesystem::path& data_dir);

}  // namespace vexa::installer
