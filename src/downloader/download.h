#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "downloader/http_client.h"

namespace vexa::downloader {

// Called after every body piece has been written and hashed, with the bytes received so
// far and the declared total (0 when the length is not known exactly).
using ProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Streams url to destination (its parent folders created first, the file created or
// truncated once a 2xx status has arrived; a link at destination is removed first, so it
// is replaced, never written through), computing the SHA-256 digest on the way.
// Succeeds only when the digest, as 64 lowercase hex digits, equals expected_sha256 byte
// for byte; a mismatching file is deleted. Errors (one fixed text each):
//   "Cannot create directory {}: {}", "Download request failed: {}",
//   "Download returned HTTP {}", "Cannot create file {}: {}", "Download stream error: {}",
//   "Write error: {}", "Flush error: {}", "SHA256 mismatch: expected {}, got {}".
// Failures while the body arrives leave the part written so far. The request is bounded
// by the client's stall limit, not by its whole-request timeout (TimeLimit::Stall).
std::expected<void, std::string> download_file(HttpClient& client, std::string_view url,
                                               const std::filesystem::path& destination,
                                               std::string_view expected_sha256,
                                               ProgressFn on_progress);

}  // namespace vexa::downloader
