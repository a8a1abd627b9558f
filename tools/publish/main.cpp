// vexa-publish: turns a release folder into the files the update server serves.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/product.h"
#include "platform/text.h"
#include "publish/publish.h"

namespace {

constexpr int EXIT_OUTPUT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr std::string_view HELP =
    R"(Usage: vexa-publish [--launcher FILE] [--launcher-version TEXT] [--force] [--prune]
                    [--strict] RELEASE_FOLDER OUTPUT_FOLDER

Writes the update server's files for a release of ZELVORANT VEXA Client: version.json
(the components) and, with --launcher, launcher-version.json (the launcher build).

RELEASE_FOLDER holds the component files and a description, release.json:

  {
    "version": "2026.12.1",
    "releaseDate": "2026-12-17",
    "releaseNotes": "Faster start-up.",
    "platform": "win-x64",
    "components": [
      {"id": "jre", "version": "21.0.2", "file": "jre.zip",
       "type": "archive", "destination": "jre"},
      {"id": "backend", "version": "3.4.0", "file": "electron-backend.jar",
       "type": "file", "destination": "java/electron-backend.jar"},
      {"id": "app", "version": "1.4.2", "file": "app.tar.gz",
       "type": "archive", "destination": "app"}
    ]
  }

  version          the release's version (required)
  releaseDate      text, optional
  releaseNotes     text, optional
  platform         platform key, default "win-x64" (the only one the launcher reads)
  components       checked and installed in this order; each with every key:
    id             a plain name, unique in the release; "jre", "backend" and "app" are
                   shown as Java Runtime, Backend and Application
    version        recorded on the user's machine, never compared
    file           the file, relative to RELEASE_FOLDER; its extension is kept
    type           "archive": a .zip, .tar.gz or .tgz unpacked into destination,
                   replacing that folder; "file": copied to destination as it is
    destination    relative to the user's data folder (%USERPROFILE%\.zelvorant-vexa-client);
                   not empty, not absolute, no ".." leading out, not "temp" or "state.json"

The client starts from app\ZELVORANT VEXA Client.exe in the data folder and is told
about jre\bin\java.exe and java\electron-backend.jar; place the components so that
these exist. A user's launcher downloads a component again when its digest changes.

Written into OUTPUT_FOLDER (created if needed; not RELEASE_FOLDER itself):

  components/<digest>/<file>  a copy of each component file under its own name, in a
                              folder named by the first 16 hex digits of its SHA-256
  launcher/<digest>/<name>    a copy of the launcher build (with --launcher)
  launcher-version.json       with --launcher; without it an existing one is left alone
  version.json                written last, after every file it names

A file's name changes with its contents, so a served file is never rewritten: new files
are copied to a temporary name, hashed and renamed into place, a file already at its
name with the right digest is kept, and the manifests are replaced last, each in one
rename. A failure on the way leaves the previous release served as it was. Files of
earlier releases stay (users may still be downloading them) and are listed after the
publish; --prune removes those that neither manifest names.

The manifests give each file's lowercase SHA-256 digest, its exact size and a url
relative to the server's base URL ("components/ba7816bf8f01cfea/jre.zip"). Serve
OUTPUT_FOLDER as the base URL the launcher was built with (VEXA_UPDATE_BASE_URL), for
example with nginx:

  location /software/updates/zelvorant/vexa-client-electron/ {
      alias /srv/vexa-release/;
  }

Both manifests are read back with the launcher's own parser and every copied file is
hashed again before vexa-publish reports success.

A release's "version" must be newer than the one OUTPUT_FOLDER serves: versions are
compared part by part between the dots, numerically where both parts are digits only
(2026.12.10 is newer than 2026.12.9), otherwise as text; a missing part counts as 0.
Publishing a lower or equal version again needs --force.

Checks, before anything is written. Refused: two components with the same destination
or one inside the other (compared as Windows does: '/' and '\' alike, any letter case);
an archive the launcher's installer cannot read (damaged, an unsupported method, an
entry name that is absolute, climbs with "..", or is no valid Windows name); a --launcher
file that is not a 64-bit Windows executable (PE32+, AMD64). Warned about on standard
error ("vexa-publish: warning: ..."): app\ZELVORANT VEXA Client.exe or jre\bin\java.exe
not installed by any component; a platform other than "win-x64"; no components; an
empty component file.

Options:
  --launcher FILE           also publish this launcher build (the Windows executable)
  --launcher-version TEXT   "version" of launcher-version.json (default @VERSION@)
  --force                   publish even if the version is not newer than the served one
  --prune                   after publishing, remove the files below components/ and
                            launcher/ that neither manifest names
  --strict                  treat every warning as a refusal (exit 2, nothing written)
  --help                    this text

Exit status: 0 published; 1 writing or checking the output failed (the message says
what is served); 2 bad command line, an unusable release or a refused publish (nothing
written). Errors are one line on standard error.
)";

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int fail(int code, std::string_view message) {
    const std::string line = fmt::format("vexa-publish: {}\n", message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return code;
}

int run(const std::vector<std::string>& args) {
    using namespace vexa;
    publish::PublishOptions options;
    options.launcher_version = std::string(config::LAUNCHER_VERSION);
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // The default launcher version is this build's own.
            constexpr std::string_view MARK = "@VERSION@";
            std::string help(HELP);
            help.replace(help.find(MARK), MARK.size(), config::LAUNCHER_VERSION);
            print(help);
            return 0;
        }
        if (arg == "--force") {
            options.force = true;
        } else if (arg == "--prune") {
            options.prune = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--launcher" || arg == "--launcher-version") {
            if (i + 1 >= args.size()) {
                return fail(EXIT_USAGE, fmt::format("{} needs a value (see --help)", arg));
            }
            const std::string& value = args[++i];
            if (arg == "--launcher") {
                options.launcher = platform::path_from_utf8(value);
            } else if (value.empty()) {
                return fail(EXIT_USAGE, "--launcher-version must not be empty");
            } else {
                options.launcher_version = value;
            }
        } else if (arg.starts_with("--")) {
            return fail(EXIT_USAGE, fmt::format("unknown option {} (see --help)", arg));
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() != 2) {
        return fail(EXIT_USAGE, "expected RELEASE_FOLDER and OUTPUT_FOLDER (see --help)");
    }
    options.release_dir = platform::path_from_utf8(folders[0]);
    options.output_dir = platform::path_from_utf8(folders[1]);

    options.warn = [](const std::string& warning) {
        const std::string line = fmt::format("vexa-publish: warning: {}\n", warning);
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    auto result = publish::publish(options);
    if (!result) {
        return fail(result.error().kind == publish::PublishError::Kind::Input ? EXIT_USAGE
                                                                              : EXIT_OUTPUT_FAILED,
                    result.error().message);
    }
    const auto line = [](const publish::PublishedFile& file) {
        print(fmt::format("{} {}: {} ({} bytes, sha256 {})\n", file.id, file.version, file.url,
                          file.size, file.sha256));
    };
    for (const publish::PublishedFile& file : result->components) {
        line(file);
    }
    if (result->launcher) {
        line(*result->launcher);
        print(fmt::format("Wrote {}\n", platform::path_text(*result->launcher_manifest)));
    }
    print(fmt::format("Wrote {} (version {}, platform {}, {} components)\n",
                      platform::path_text(result->version_manifest), result->version,
                      result->platform, result->components.size()));
    for (const std::string& removed : result->pruned) {
        print(fmt::format("Removed {}\n", removed));
    }
    for (const std::string& leftover : result->leftovers) {
        print(fmt::format("Left over from an earlier release: {}\n", leftover));
    }
    if (!result->leftovers.empty()) {
        print(fmt::format("{} files no manifest names; --prune removes them\n",
                          result->leftovers.size()));
    }
    return 0;
}

int run_guarded(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const std::exception& e) {
        return fail(EXIT_OUTPUT_FAILED, e.what());
    }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(vexa::platform::wide_to_utf8(argv[i]));
    }
    return run_guarded(args);
}
#else
int main(int argc, char** argv) {
    return run_guarded(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
