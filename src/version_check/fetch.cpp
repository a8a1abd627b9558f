/*
 * Downloads a manifest by name from the update server and hands its body to that manifest's
 * parser, mapping each way this can fail to one error text. BodyCollector is the sink the HTTP
 * client writes into: it records the status from the head and appends every body piece.
 * fetch_document reads the collector's state once the request returns. Both public fetchers are
 * that one template with a different name and parser.
 */
#include "version_check/fetch.h"

#include <fmt/format.h>

#include "version_check/update_server.h"

namespace vexa::version_check {
namespace {

// Keeps the status and, for a 2xx answer, the whole body (manifests are small).
class BodyCollector final : public downloader::ResponseSink {
  public:
    bool on_head(const downloader::ResponseHead& head) override {
        status_ = head.status;
        return ok();
    }
    bool on_body(std::span<const std::uint8_t> piece) override {
        body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    }

    std::optional<int> status() const { return status_; }
    // A status that never arrived counts as not 2xx.
    bool ok() const { return status_ && *status_ >= 200 && *status_ <= 299; }
    const std::string& body() const { return body_; }

  private:
    std::optional<int> status_;
    std::string body_;
};

template <typename Manifest, typename Parse>
std::expected<Manifest, std::string> fetch_document(downloader::HttpClient& client,
                                                    std::string_view base_url,
                                                    std::string_view name, Parse parse) {
    const std::string url = resolve_url(name, base_url);
    BodyCollector body;
    // The checks below look at the collector before the request result, so a status that did
    // arrive is reported ahead of a later transport error.
    const auto result = client.get(url, body, downloader::TimeLimit::WholeRequest);
    // No head ever came: the client's error text is used when there is one, otherwise "no
    // response".
    if (!body.status()) {
        return std::unexpected(
            fmt::format("Failed to fetch {}: {}", name, result ? "no response" : result.error()));
    }
    if (!body.ok()) {
        return std::unexpected(fmt::format("{} returned HTTP {}", name,
                                           downloader::status_with_reason(*body.status())));
    }
    // A 2xx head arrived but the request still failed, so the body may be incomplete; this is
    // reported as a parse failure, not a fetch failure.
    if (!result) {
        return std::unexpected(fmt::format("Failed to parse {}: {}", name, result.error()));
    }
    // The body is parsed only after the status and the transfer have both passed.
    auto manifest = parse(body.body());
    if (!manifest) {
        return std::unexpected(fmt::format("Failed to parse {}: {}", name, manifest.error()));
    }
    return std::move(*manifest);
}

}  // namespace

std::expected<VersionManifest, std::string> fetch_version_manifest(downloader::HttpClient& client,
                                                                   std::string_view base_url) {
    return fetch_document<VersionManifest>(client, base_url, VERSION_MANIFEST_NAME,
                                           parse_version_manifest);
}

std::expected<LauncherVersionManifest, std::string> fetch_launcher_manifest(
    downloader::HttpClient& client, std::string_view base_url) {
    return fetch_document<LauncherVersionManifest>(client, base_url, LAUNCHER_MANIFEST_NAME,
                                                   parse_launcher_manifest);
}

}  // namespace vexa::version_check
