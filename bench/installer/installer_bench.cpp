// install_archive against `bsdtar -xf` on a runtime-sized component archive (about
// 200 MB in several thousand files), as ZIP and as tar.gz. The tree and the archives are
// made in the work folder on the first run and reused afterwards.
//
// Usage: installer_bench <work folder> [runs]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/archive_installer.h"
#include "platform/file_tree.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexa::test::shell_quote;

// Any nonzero status from the shell ends the whole benchmark with exit code 1, so a failed archive
// build or bsdtar run never yields a timing.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Half random, half repetitive bytes: compresses about as well as a Java runtime.
void write_payload(const fs::path& path, std::size_t size, std::uint64_t seed) {
    // The whole file is built in memory first: 40 MiB for the largest payload.
    std::vector<char> data(size);
    // Each seed starts from a different state, so files of the same size still differ.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        // One shift-and-xor step per group of 8 bytes; the state also advances in the text blocks,
        // though their bytes do not use it.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            // Blocks of 4096 bytes alternate, random first: bytes 0 to 4095 take the state, 4096
            // to 8191 the 19-character text, and so on; since i steps by 8, each group of 8 lies
            // wholly inside one block.
            const bool random = ((i / 4096) % 2) == 0;
            // Byte k of the group is byte k of the state, lowest byte first.
            data[i + k] = random ? static_cast<char>(state >> (8 * k))
                                 : static_cast<char>("class method field "[(i + k) % 19]);
        }
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

void make_tree(const fs::path& tree) {
    // The marker is written only after every payload, so a tree left by an interrupted run has
    // none and is removed and rebuilt.
    if (fs::exists(tree / "done")) {
        return;
    }
    fs::remove_all(tree);
    // Two large files of 40 MiB and 20 MiB, then many small ones.
    write_payload(tree / "lib" / "modules", 40u << 20, 1);
    write_payload(tree / "lib" / "server" / "libjvm.so", 20u << 20, 2);
    for (int i = 0; i < 4000; ++i) {
        // Sizes run from 1024 to 70023 bytes: file 1 gets 1024 + 7919 = 8943; the 4000 files
        // spread over 60 package folders by i % 60.
        const std::size_t size = 1024 + static_cast<std::size_t>((i * 7919) % 70000);
        write_payload(tree / "app" / ("pkg" + std::to_string(i % 60)) /
                          ("file" + std::to_string(i) + ".class"),
                      size, static_cast<std::uint64_t>(i) + 10);
    }
    std::ofstream(tree / "done") << "";
}

// User plus system CPU seconds of this process (who = RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle: with 4 values, index 2. It needs at least one
    // value, which runs >= 1 ensures.
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: installer_bench <work folder> [runs]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    // atoi gives 0 for a non-number, which is raised to 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path tree = work / "tree";
    make_tree(tree);
    const fs::path zip = work / "component.zip";
    const fs::path targz = work / "component.tar.gz";
    // Each archive is built only when missing, from inside the tree, so its entries are named
    // lib/... and app/....
    if (!fs::exists(zip)) {
        run("cd " + shell_quote(tree.string()) + " && bsdtar --format zip -cf " +
            shell_quote(zip.string()) + " lib app");
    }
    if (!fs::exists(targz)) {
        run("cd " + shell_quote(tree.string()) + " && bsdtar -czf " + shell_quote(targz.string()) +
            " lib app");
    }

    const fs::path home = work / "home";
    fs::create_directories(home);
    // HOME points into the work folder and the install target lies below it, so runs touch nothing
    // in the real home folder.
    setenv("HOME", home.c_str(), 1);
    const fs::path target = home / ".zelvorant-vexa-client" / "component";
    const fs::path bsdtar_target = work / "bsdtar-out";

    std::printf("%-8s %12s %12s %8s %14s %14s %8s\n", "format", "install [s]", "bsdtar [s]",
                "ratio", "install cpu[s]", "bsdtar cpu[s]", "ratio");
    for (const fs::path& archive : {zip, targz}) {
        std::vector<double> ours;
        std::vector<double> theirs;
        std::vector<double> ours_cpu;
        std::vector<double> theirs_cpu;
        // Each run removes the previous output first, so both tools write into an empty folder;
        // sync writes out the dirty pages of the last run and of the removal, so their writeback
        // is not timed.
        for (int i = 0; i < runs; ++i) {
            (void)vexa::platform::remove_tree(target);
            ::sync();
            // install_archive runs in this process, so its CPU time is the growth of RUSAGE_SELF
            // across the call.
            double cpu = cpu_seconds(RUSAGE_SELF);
            auto start = Clock::now();
            const auto result = vexa::installer::install_archive(archive, target);
            ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            ours_cpu.push_back(cpu_seconds(RUSAGE_SELF) - cpu);
            // The time is recorded before the result is checked; a failed install ends the
            // benchmark.
            if (!result) {
                std::fprintf(stderr, "install_archive: %s\n", result.error().c_str());
                return 1;
            }

            (void)vexa::platform::remove_tree(bsdtar_target);
            // bsdtar -C needs a folder that already exists.
            fs::create_directories(bsdtar_target);
            ::sync();
            // bsdtar runs as a waited-for child of std::system, so once run returns its CPU time,
            // and the shell's, shows in RUSAGE_CHILDREN.
            cpu = cpu_seconds(RUSAGE_CHILDREN);
            start = Clock::now();
            run("bsdtar -xf " + shell_quote(archive.string()) + " -C " +
                shell_quote(bsdtar_target.string()));
            theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            theirs_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - cpu);
        }
        const double a = median(ours);
        const double b = median(theirs);
        const double c = median(ours_cpu);
        const double d = median(theirs_cpu);
        // Both ratios are install_archive's figure over bsdtar's: above 1 means install_archive
        // took longer.
        std::printf("%-8s %12.3f %12.3f %7.3fx %14.3f %14.3f %7.3fx\n",
                    archive == zip ? "zip" : "tar.gz", a, b, a / b, c, d, c / d);
    }
#ifndef NDEBUG
    std::printf("note: assertions on, probably an unoptimised build; compare in a Release build\n");
#endif
    // Counts every entry of the tree, folders and the done marker included.
    std::printf("archives: zip %.1f MB, tar.gz %.1f MB, tree %zu files\n",
                static_cast<double>(fs::file_size(zip)) / 1e6,
                static_cast<double>(fs::file_size(targz)) / 1e6,
                static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(tree),
                                                       fs::recursive_directory_iterator{})));
    (void)vexa::platform::remove_tree(target);
    (void)vexa::platform::remove_tree(bsdtar_target);
    return 0;
}
