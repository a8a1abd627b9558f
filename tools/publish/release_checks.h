#pragma once

// What vexa-publish checks in a release before it writes anything, as pure functions on
// the release description, the files' sizes, the archives' entries and the launcher
// build's bytes. Each finding is one line that names its rule first ("Overlapping
// destinations: ...") and then the component by id and file. A refusal stops the publish;
// a warning is reported and lets it go on (unless warnings are made failures).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/release.h"

namespace vexa::publish {

// A destination as Windows compares it: '/' and '\' both separate, empty names and "."
// dropped, ".." taking back the name before it, each name cleaned as Windows stores it
// (trailing dots and blanks dropped) and ASCII letters lower-cased; names joined by '/'.
// "App\\./Plugins/" and "app/plugins" give the same key.
std::string destination_key(std::string_view destination);

// Refusal: two components going to the same place, or one inside the other ("app" and
// "app/plugins", "java" and "java/x.jar"), compared by destination_key. Installing one
// would remove what the other put there. The first such pair in release order, or none.
std::optional<std::string> overlapping_destinations(const Release& release);

// Warnings about the release as a whole: a platform other than the one the launcher
// reads, no components at all.
std::vector<std::string> release_warnings(const Release& release);

// Warning: a component file of 0 bytes.
std::optional<std::string> empty_file_warning(const ReleaseComponent& component,
                                              std::uint64_t size);

// Refusal: an archive component that the launcher's installer cannot read, with the
// reader's reason.
std::string unreadable_archive(const ReleaseComponent& component, std::string_view reason);

// Warnings: files the launcher needs after an install (the client's executable and
// java.exe, config::client_exe_path and config::JAVA_EXE_PATH) that no component puts
// in place. entries[i] are the paths the i-th component unpacks to below its
// destination ('/' separated, folders ending in '/'; ignored for a "file" component).
// Paths are compared as destination_key compares them.
std::vector<std::string> missing_client_files(const Release& release,
                                              const std::vector<std::vector<std::string>>& entries);

// Why bytes (a whole file) are not a 64-bit Windows executable, or none when they are:
// "MZ" at the start, the PE header's offset (e_lfanew) at 0x3C, "PE\0\0" there, machine
// 0x8664 (AMD64) and the optional header's magic 0x20B (PE32+).
std::optional<std::string> windows_executable_problem(std::string_view bytes);

// Refusal: the launcher build is not a 64-bit Windows executable. shown names the file.
std::string not_a_windows_executable(std::string_view shown, std::string_view problem);

// Refusal under --strict: the warnings given are failures.
std::string strict_refusal(std::size_t warnings);

}  // namespace vexa::publish
