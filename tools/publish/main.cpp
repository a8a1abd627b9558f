// vexa-publish: turns a release folder into the files the update server serves.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/product.h"
#include "platform/console.h"
#include "platform/text.h"
#include "publish/publish.h"

namespace {

// Exit codes as listed in HELP: 0 success, 1 for output or unexpected failures, 2 for command-line
// and release errors.
constexpr int EXIT_OUTPUT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// "@VERSION@" is replaced by this build's launcher version when --help prints the text; the text
// contains it once.
constexpr std::string_view HELP =
    R"(Usage: vexa-publish [--launcher FILE [--launcher-version TEXT]] [--force] [--prune]
                    [--strict] [--dry-run] [--json] [--] RELEASE_FOLDER OUTPUT_FOLDER
       vexa-publish --help | --version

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

Options (a value may also follow an equals sign: --launcher=FILE):
  --launcher FILE           also publish this launcher build (the Windows executable)
  --launcher-version TEXT   "version" of launcher-version.json (default @VERSION@);
                            only with --launcher
  --force                   publish even if the version is not newer than the served one
  --prune                   after publishing, remove the files below components/ and
                            launcher/ that neither manifest names
  --strict                  treat every warning as a refusal (exit 2, nothing written)
  --any-launcher-format     publish a --launcher file that is not a Windows executable
                            (the Linux build that stands in for it in tests and demos)
  --dry-run                 check everything a publish checks (release.json, the files
                            and their digests, the served version, the output folder)
                            and print what would be written, left over or removed;
                            write nothing, not even OUTPUT_FOLDER
  --json                    print the summary as one JSON object instead (below)
  --help                    this text
  --version                 print "vexa-publish VERSION" and exit
  --                        ends the options: what follows are the two folders

Names must be UTF-8: the folders, the launcher build and every text in release.json.
While a file of 100 MB or more is hashed, copied or checked, its progress is shown on
standard error (rewritten in place on a terminal, every 25 % otherwise).

--json prints, on standard output:

  {
    "dryRun": false,                 true with --dry-run: nothing was written
    "version": "2026.12.1",          the release's version
    "platform": "win-x64",
    "replacedVersion": "2026.11.3",  the version served before, or null
    "components": [                  in release.json's order, as version.json names them
      {"id": "jre", "version": "21.0.2", "url": "components/<digest>/jre.zip",
       "sha256": "<64 hex digits>", "size": 1234, "path": "<file in OUTPUT_FOLDER>"}
    ],
    "launcher": {...},               the same keys (id "launcher"), or null without --launcher
    "manifests": ["<OUTPUT_FOLDER>/launcher-version.json", "<OUTPUT_FOLDER>/version.json"],
                                     the manifests written, in the order they are written
    "leftovers": ["components/<digest>/<file>", ...],
                                     files no manifest names, left in place
    "pruned": [...]                  files removed by --prune (with --dry-run: to be removed)
    "warnings": [...]                the warnings about the release (also on standard error)
  }

Paths are in native form; a name that is not valid Unicode shows U+FFFD.

Exit status: 0 published (or, with --dry-run, publishable); 1 writing or checking the
output failed (the message says what is served; with --dry-run: a folder cannot be
created); 2 bad command line, an unusable release or a refused publish (nothing
written). Errors are one line on standard error, also with --json.
)";

// Writes the bytes as they are, with no format interpretation and no newline added.
void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Whether standard error ends in a progress line still being rewritten.
bool progress_line_open = false;

// When a progress line is still open on the terminal, a newline comes first so the error does not
// join the '\r' line. Returns code so callers can write return fail(...).
int fail(int code, std::string_view message) {
    print_error(fmt::format("{}vexa-publish: {}\n", progress_line_open ? "\n" : "", message));
    return code;
}

// One command-line argument as UTF-8, and whether it was valid Unicode: on POSIX the
// bytes as given, on Windows the UTF-16 text converted (an unpaired surrogate is not).
struct Argument {
    std::string text;
    bool unicode = true;
};

// Prints the progress of a large file on standard error: on a terminal one line
// rewritten in place with '\r', otherwise a line at every quarter.
class ProgressPrinter {
  public:
    explicit ProgressPrinter(bool terminal) : terminal_(terminal) {}

    // Called for every progress report of a file; quarter_ carries state from one call to the
    // next.
    void operator()(const vexa::publish::Progress& progress) {
        using Step = vexa::publish::Progress::Step;
        // Splits the product to avoid overflowing done * 100 with large sizes. For example, done
        // 750 and total 1000 give 0 * 100 + 750 * 100 / 1000 = 75. total must not be zero.
        const std::uint64_t percent = progress.done / progress.total * 100 +
                                      progress.done % progress.total * 100 / progress.total;
        // A report with done 0 starts a new file, so its first line prints even if the last file
        // ended in the same quarter.
        if (progress.done == 0) {
            quarter_ = -1;  // a new file
        }
        // Off a terminal, a line prints only when the quarter changes. For example, 49 % is
        // quarter 1 and 50 % is quarter 2, so at most five lines appear per file (0, 25, 50, 75,
        // 100).
        const int quarter = static_cast<int>(percent / 25);
        if (!terminal_ && quarter == quarter_) {
            return;
        }
        quarter_ = quarter;
        const std::string_view step = progress.step == Step::Hashing   ? "Hashing"
                                      : progress.step == Step::Copying ? "Copying"
                                                                       : "Checking";
        // Decimal megabytes, divided as integers, so 1,900,000 bytes show as 1.
        constexpr std::uint64_t MB = 1'000'000;
        // On a terminal, the line starts with '\r' and ends without a newline until done reaches
        // total. Otherwise every line is complete.
        const std::string line = fmt::format(
            "{}{} {}: {}% ({} of {} MB){}", terminal_ ? "\r" : "", step,
            vexa::platform::path_text(progress.file.filename()), percent, progress.done / MB,
            progress.total / MB, terminal_ && progress.done < progress.total ? "" : "\n");
        print_error(line);
        // Flushes at once so a line without a newline appears immediately.
        std::fflush(stderr);
        // Read by fail(), so an error message starts on a fresh line.
        progress_line_open = terminal_ && progress.done < progress.total;
    }

  private:
    bool terminal_;
    // -1 means no line has been printed for the current file yet.
    int quarter_ = -1;
};

// ordered_json keeps the keys in the order shown in HELP's --json description.
nlohmann::ordered_json file_json(const vexa::publish::PublishedFile& file) {
    return {{"id", file.id},     {"version", file.version},
            {"url", file.url},   {"sha256", file.sha256},
            {"size", file.size}, {"path", vexa::platform::path_text(file.path)}};
}

std::string summary_json(const vexa::publish::PublishResult& result) {
    using nlohmann::ordered_json;
    using vexa::platform::path_text;
    ordered_json components = ordered_json::array();
    for (const auto& file : result.components) {
        components.push_back(file_json(file));
    }
    ordered_json manifests = ordered_json::array();
    // The launcher manifest comes first because HELP documents the manifests in the order they are
    // written, version.json last.
    if (result.launcher_manifest) {
        manifests.push_back(path_text(*result.launcher_manifest));
    }
    manifests.push_back(path_text(result.version_manifest));
    // An absent replaced version or launcher becomes JSON null.
    const ordered_json document{
        {"dryRun", result.dry_run},
        {"version", result.version},
        {"platform", result.platform},
        {"replacedVersion",
         result.replaced_version ? ordered_json(*result.replaced_version) : ordered_json()},
        {"components", std::move(components)},
        {"launcher", result.launcher ? file_json(*result.launcher) : ordered_json()},
        {"manifests", std::move(manifests)},
        {"leftovers", result.leftovers},
        {"pruned", result.pruned},
        {"warnings", result.warnings}};
    // Every text is UTF-8 already; replacing is the guard that a dump never throws.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void print_summary(const vexa::publish::PublishResult& result) {
    using vexa::platform::path_text;
    const bool dry = result.dry_run;
    if (dry) {
        print("Dry run: nothing is written.\n");
    }
    // One line per published file, such as "jre 21.0.2: components/<digest>/jre.zip (1234 bytes,
    // sha256 <digest>)". A dry run adds where the file would be placed.
    const auto line = [&](const vexa::publish::PublishedFile& file) {
        print(fmt::format("{} {}: {} ({} bytes, sha256 {}){}\n", file.id, file.version, file.url,
                          file.size, file.sha256,
                          dry ? fmt::format(", to be placed at {}", path_text(file.path)) : ""));
    };
    for (const vexa::publish::PublishedFile& file : result.components) {
        line(file);
    }
    const std::string_view wrote = dry ? "Would write" : "Wrote";
    if (result.launcher) {
        line(*result.launcher);
        print(fmt::format("{} {}\n", wrote, path_text(*result.launcher_manifest)));
    }
    // For example, "Wrote <output>/version.json (version 2026.12.1, platform win-x64, 3
    // components; replacing version 2026.11.3)".
    print(fmt::format("{} {} (version {}, platform {}, {} components{})\n", wrote,
                      path_text(result.version_manifest), result.version, result.platform,
                      result.components.size(),
                      result.replaced_version
                          ? fmt::format("; replacing version {}", *result.replaced_version)
                          : ""));
    for (const std::string& removed : result.pruned) {
        print(fmt::format("{} {}\n", dry ? "Would remove" : "Removed", removed));
    }
    for (const std::string& leftover : result.leftovers) {
        print(fmt::format("Left over from an earlier release: {}\n", leftover));
    }
    if (!result.leftovers.empty()) {
        const std::size_t count = result.leftovers.size();
        // Matches the count: 1 gives "1 file no manifest names; --prune removes it", 3 gives "3
        // files ... removes them".
        print(fmt::format("{} {} no manifest names; --prune removes {}\n", count,
                          count == 1 ? "file" : "files", count == 1 ? "it" : "them"));
    }
}

// An argument as it may be shown in a message.
std::string shown(const Argument& arg) {
    // Makes the argument valid UTF-8 before it is quoted back in an error message.
    return vexa::platform::sanitize_utf8(arg.text);
}

// Parses the arguments in one pass, with options allowed anywhere before "--". It then checks
// their combinations and the two folders, runs publish, and prints the summary. It returns the
// process exit code.
int run(const std::vector<Argument>& args) {
    using namespace vexa;
    publish::PublishOptions options;
    // The default --launcher-version is this build's own version; a given value replaces it.
    options.launcher_version = std::string(config::LAUNCHER_VERSION);
    bool json = false;
    bool launcher_version_given = false;
    std::vector<const Argument*> folders;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Argument& arg = args[i];
        // After "--", any argument not starting with '-', and a lone "-" all count as folder
        // names.
        if (options_ended || !arg.text.starts_with("-") || arg.text == "-") {
            folders.push_back(&arg);
            continue;
        }
        if (arg.text == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" or "--name".
        const std::size_t equals =
            arg.text.starts_with("--") ? arg.text.find('=') : std::string::npos;
        const std::string name = arg.text.substr(0, equals);
        const bool has_value = equals != std::string::npos;
        const bool takes_value = name == "--launcher" || name == "--launcher-version";
        const bool flag = name == "--help" || name == "-h" || name == "--version" ||
                          name == "--force" || name == "--prune" || name == "--dry-run" ||
                          name == "--json" || name == "--strict" ||
                          name == "--any-launcher-format";
        // An argument that is not valid Unicode is refused as unknown before its name is examined
        // further.
        if (!arg.unicode || (!takes_value && !flag)) {
            return fail(EXIT_USAGE, fmt::format("unknown option {} (see --help)", shown(arg)));
        }
        // For example, "--force=1" is refused here rather than being ignored.
        if (flag && has_value) {
            return fail(EXIT_USAGE, fmt::format("{} takes no value", name));
        }
        // --help and --version end the run at once with status 0; arguments after them are not
        // examined.
        if (name == "--help" || name == "-h") {
            // The default launcher version is this build's own.
            constexpr std::string_view MARK = "@VERSION@";
            std::string help(HELP);
            help.replace(help.find(MARK), MARK.size(), config::LAUNCHER_VERSION);
            print(help);
            return 0;
        }
        if (name == "--version") {
            print(fmt::format("vexa-publish {}\n", config::LAUNCHER_VERSION));
            return 0;
        }
        if (name == "--force") {
            options.force = true;
        } else if (name == "--prune") {
            options.prune = true;
        } else if (name == "--strict") {
            options.strict = true;
        } else if (name == "--any-launcher-format") {
            options.any_launcher_format = true;
        } else if (name == "--dry-run") {
            options.dry_run = true;
        } else if (name == "--json") {
            json = true;
        } else {
            // Without '=', the next argument is taken as the value even if it starts with '-'. So
            // "--launcher --force" names a file "--force".
            if (!has_value && i + 1 >= args.size()) {
                return fail(EXIT_USAGE, fmt::format("{} needs a value (see --help)", name));
            }
            // The conditional yields a copy in both cases, held by the reference. The '=' form
            // inherits the whole argument's Unicode flag.
            const Argument& value =
                has_value ? Argument{arg.text.substr(equals + 1), arg.unicode} : args[++i];
            if (!value.unicode) {
                return fail(EXIT_USAGE, fmt::format("the value of {} is not valid UTF-8 ({}); "
                                                    "names must be UTF-8",
                                                    name, shown(value)));
            }
            if (name == "--launcher") {
                if (value.text.empty()) {
                    return fail(EXIT_USAGE, "--launcher must not be empty");
                }
                options.launcher = platform::path_from_utf8(value.text);
            } else if (value.text.empty()) {
                return fail(EXIT_USAGE, "--launcher-version must not be empty");
            } else {
                options.launcher_version = value.text;
                launcher_version_given = true;
            }
        }
    }
    // Checked after the loop, so --launcher-version may come before or after --launcher.
    if (launcher_version_given && !options.launcher) {
        return fail(EXIT_USAGE,
                    "--launcher-version needs --launcher: it is the version of that build");
    }
    // Exactly two folder arguments are needed; a third, even after "--", is refused.
    if (folders.size() != 2) {
        return fail(EXIT_USAGE, "expected RELEASE_FOLDER and OUTPUT_FOLDER (see --help)");
    }
    // RELEASE_FOLDER is checked first, so when both are invalid only its error is reported.
    for (const auto& [folder, what] :
         {std::pair{folders[0], "RELEASE_FOLDER"}, std::pair{folders[1], "OUTPUT_FOLDER"}}) {
        if (!folder->unicode) {
            return fail(EXIT_USAGE, fmt::format("{} {} is not valid UTF-8; names must be UTF-8",
                                                what, shown(*folder)));
        }
    }
    options.release_dir = platform::path_from_utf8(folders[0]->text);
    options.output_dir = platform::path_from_utf8(folders[1]->text);
    // Whether standard error is a terminal decides between in-place and quarter-step progress
    // lines.
    options.progress = ProgressPrinter(platform::standard_error_is_terminal());

    // Each warning becomes one line on standard error with the "vexa-publish: warning: " prefix,
    // the same text that --json later lists.
    options.warn = [](const std::string& warning) {
        const std::string line = fmt::format("vexa-publish: warning: {}\n", warning);
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
    auto result = publish::publish(options);
    if (!result) {
        // Input errors, meaning the release or a refused publish, exit 2; failures writing or
        // checking the output exit 1.
        return fail(result.error().kind == publish::PublishError::Kind::Input ? EXIT_USAGE
                                                                              : EXIT_OUTPUT_FAILED,
                    result.error().message);
    }
    if (json) {
        print(summary_json(*result));
    } else {
        print_summary(*result);
    }
    return 0;
}

// An exception's text as one line of UTF-8, without a library's tag in brackets.
std::string exception_text(std::string_view what) {
    if (what.starts_with('[')) {
        // Text that starts with '[' but has no "] " is kept whole.
        if (const std::size_t end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    std::string text = vexa::platform::sanitize_utf8(what);
    std::ranges::replace(text, '\n', ' ');
    return text;
}

// Turns any escaping exception into a one-line error with exit 1. bad_alloc is caught first
// because it also derives from std::exception and would otherwise get the generic message.
int run_guarded(const std::vector<Argument>& args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        return fail(EXIT_OUTPUT_FAILED, "out of memory");
    } catch (const std::exception& e) {
        return fail(EXIT_OUTPUT_FAILED, "unexpected failure: " + exception_text(e.what()));
    }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i) {
        std::string text = vexa::platform::wide_to_utf8(argv[i]);
        // An argument that does not come back unchanged after UTF-8 and back to UTF-16 was not
        // valid Unicode, and it is flagged so the parser can refuse it.
        const bool unicode = vexa::platform::utf8_to_wide(text) == argv[i];
        args.push_back(Argument{std::move(text), unicode});
    }
    return run_guarded(args);
}
#else
int main(int argc, char** argv) {
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i) {
        // On POSIX the bytes are used as given; only their UTF-8 validity is recorded for later
        // checks.
        args.push_back(Argument{argv[i], vexa::platform::is_valid_utf8(argv[i])});
    }
    return run_guarded(args);
}
#endif
