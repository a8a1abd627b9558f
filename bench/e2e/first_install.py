#!/usr/bin/env python3
"""The launcher's first install of a realistic release, against curl and bsdtar.

A release like the product's (a runtime ZIP of about 200 MB in some 3,500 files, a 50 MB
jar of stored random entries, an application tar.gz of about 100 MB in some 2,000
files; deterministic contents, 4 KiB blocks of random bytes between blocks of
source-like text, so that they compress about as real ones do) is made once in the cache folder and served by a throw-away nginx
over loopback HTTPS (TLS 1.3) on the launcher's port. Then, alternating, --runs times:

  launcher  the launcher, already at its install location in a fresh sandboxed HOME
            (so no self-install hand-over; it only writes its shortcuts), published as
            the current launcher (so no self-update), under a private Xvfb: it fetches
            both manifests, downloads and checks the three components, unpacks the two
            archives, saves its state and starts the client, a script that records the
            time it started;
  baseline  curl for each of the three files and bsdtar -xf for the two archives, in the
            launcher's order; sha256sum of each download is timed apart for a second
            baseline that checks digests too.

Printed per round and as medians:
  whole      launcher start to client start (window, maintenance phase, the component
             phase and the launcher's fixed 0.3 s pause before it starts the client);
  component  from the first component request to client start, without that pause:
             three verified downloads and two unpacks, what the baseline does;
and their ratios to curl x3 + bsdtar x2 (and + sha256sum x3), the CPU time of each side
(the launcher process with all its threads; the baseline's children; nginx; Xvfb), and
the component phase split into download and install time per component (request times
from nginx's log).

  first_install.py --launcher <vexa-launcher-bench> --port <its port> --cache <folder>
                   [--runs 5]
"""

import argparse
import hashlib
import io
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "downloader"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import compare  # noqa: E402  (timed child runs, nginx CPU)
import e2e_support  # noqa: E402  (Xvfb, the sandbox's environment, the install location)

BASE_PATH = "/software/updates/zelvorant/vexa-client-electron"
CLIENT_NAME = "ZELVORANT VEXA Client.exe"
# Bump when the release's recipe changes: the cached release is made again.
RELEASE_RECIPE = "4"
# The launcher waits this long after "Starting application..." before it starts the client.
START_PAUSE = 0.3
RUN_SECONDS = 600

CLIENT_SCRIPT = """#!/bin/sh
date +%s.%N >> "$HOME/client-started"
"""

COMPONENTS = (
    # id, file, type, destination
    ("jre", "openjdk-21.0.2.zip", "archive", "jre"),
    ("backend", "electron-backend.jar", "file", "java/electron-backend.jar"),
    ("app", "vexa-client-1.4.2.tar.gz", "archive", "app"),
)


# --- the release ------------------------------------------------------------------------

class Contents:
    """Deterministic file contents: 4 KiB blocks, each random bytes or a slice of a pool
    of source-like text, so that deflate shrinks a file by about as much as its text
    share."""

    BLOCK = 4096

    def __init__(self):
        rng = random.Random(7)
        letters = "abcdefghijklmnopqrstuvwxyz"
        words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10)))
                 for _ in range(3000)]
        lines = []
        size = 0
        while size < 4 << 20:
            line = "    " * rng.randint(0, 3) + " ".join(rng.choices(words, k=rng.randint(3, 12)))
            line += rng.choice([";", " {", "", ")", ","]) + "\n"
            lines.append(line)
            size += len(line)
        self.text = "".join(lines).encode()

    def make(self, size, seed, random_share):
        rng = random.Random(seed)
        parts = []
        left = size
        while left > 0:
            n = min(self.BLOCK, left)
            if rng.random() < random_share:
                parts.append(rng.randbytes(n))
            else:
                start = rng.randrange(len(self.text) - n)
                parts.append(self.text[start:start + n])
            left -= n
        return b"".join(parts)


def runtime_files(contents):
    """(name, data, mode) of a Java runtime's shape: a few big files, many small ones."""
    yield "bin/java.exe", b"#!/bin/sh\necho java\n", 0o755
    yield "release", b'JAVA_VERSION="21.0.2"\n', 0o644
    yield "lib/modules", contents.make(70 << 20, 1, 0.3), 0o644
    yield "lib/server/libjvm.so", contents.make(22 << 20, 2, 0.35), 0o755
    for i in range(40):
        yield f"lib/lib{i:02d}.so", contents.make(50_000 + i * 30_000, 100 + i, 0.35), 0o755
    for i in range(400):
        yield (f"legal/mod{i % 70}/NOTICE{i}",
               contents.make(600 + (i * 131) % 6000, 1000 + i, 0.0), 0o644)
    for i in range(3100):
        size = 1024 + (i * 7919) % 120_000
        yield (f"lib/classes/pkg{i % 90}/sub{i % 7}/Class{i}.class",
               contents.make(size, 10_000 + i, 0.3), 0o644)


def app_files(contents):
    """(name, data, mode) of an Electron application's shape."""
    yield CLIENT_NAME, CLIENT_SCRIPT.encode(), 0o755
    yield "resources/app.asar", contents.make(60 << 20, 3, 0.45), 0o644
    yield "libffmpeg.so", contents.make(3 << 20, 4, 0.6), 0o755
    for i in range(50):
        yield f"locales/l{i:02d}.pak", contents.make(300_000, 20_000 + i, 0.1), 0o644
    for i in range(2000):
        size = 512 + (i * 104_729) % 60_000
        yield (f"resources/app/node_modules/m{i % 150}/lib/f{i}.js",
               contents.make(size, 30_000 + i, 0.4), 0o644)


def make_release(folder):
    """Makes the three components in folder (once per recipe); returns their digests and
    sizes by file name."""
    stamp = folder / "release.json"
    if stamp.exists():
        made = json.loads(stamp.read_text())
        if made.get("recipe") == RELEASE_RECIPE:
            return made["files"]
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    print("making the release in %s (once)..." % folder, flush=True)
    contents = Contents()
    with zipfile.ZipFile(folder / "openjdk-21.0.2.zip", "w") as archive:
        for name, data, mode in runtime_files(contents):
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 17, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix: the high 16 bits of external_attr are the mode
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data, compresslevel=6)
    # A jar holds compressed classes: as good as incompressible.
    rng = random.Random(5)
    with zipfile.ZipFile(folder / "electron-backend.jar", "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        for i in range(50):
            archive.writestr(f"lib/part{i}.jar", rng.randbytes(1 << 20))
    with tarfile.open(folder / "vexa-client-1.4.2.tar.gz", "w:gz", compresslevel=6,
                      format=tarfile.PAX_FORMAT) as archive:
        for name, data, mode in app_files(contents):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            info.mtime = 1797465600
            archive.addfile(info, io.BytesIO(data))
    files = {}
    for _, name, _, _ in COMPONENTS:
        digest = hashlib.sha256()
        with open(folder / name, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
        files[name] = {"sha256": digest.hexdigest(), "size": (folder / name).stat().st_size}
    stamp.write_text(json.dumps({"recipe": RELEASE_RECIPE, "files": files}, indent=2))
    return files


def publish(site, release, files, launcher):
    """The update server's folder: the components (links to the cached release),
    version.json, and the launcher under test as the current launcher."""
    (site / "components").mkdir(parents=True)
    components = []
    for cid, name, kind, destination in COMPONENTS:
        os.symlink(release / name, site / "components" / name)
        components.append({"id": cid, "version": "1.0", "url": f"components/{name}",
                           "sha256": files[name]["sha256"], "size": files[name]["size"],
                           "type": kind, "destination": destination})
    manifest = {"version": "2026.12.1", "releaseDate": "2026-12-17", "releaseNotes": None,
                "platforms": {"win-x64": {"components": components}}}
    (site / "version.json").write_text(json.dumps(manifest, indent=2))
    build = Path(launcher).read_bytes()
    (site / "launcher").mkdir()
    (site / "launcher" / "vexa-launcher.exe").write_bytes(build)
    manifest = {"version": "1.0.5", "platforms": {"win-x64": {
        "url": "launcher/vexa-launcher.exe", "sha256": hashlib.sha256(build).hexdigest(),
        "size": len(build)}}}
    (site / "launcher-version.json").write_text(json.dumps(manifest, indent=2))


# --- the server -------------------------------------------------------------------------

def start_nginx(work, port):
    # Another server listening there would answer in nginx's place (start_nginx only
    # waits for the port to answer), and the launcher is built for this very port.
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError as e:
            sys.exit("port %d on 127.0.0.1 is in use (%s): vexa-launcher-bench is built for "
                     "its update server there. Another bench_e2e run may hold it (see ss -ltnp "
                     "'sport = :%d'); wait for it or stop it, or configure the build with "
                     "-DVEXA_BENCH_E2E_PORT=<free port>" % (port, e.strerror, port))
    return compare.start_nginx(
        work, port,
        "log_format bench '$msec $request_time $status $body_bytes_sent $request_uri';\n"
        "    access_log {w}/access.log bench;".format(w=work),
        "location {base}/ {{ alias {w}/site/; }}".format(base=BASE_PATH, w=work))


def requests_since(log, offset):
    """(uri, start, end) of the requests nginx logged after offset, and the new offset."""
    with open(log) as f:
        f.seek(offset)
        text = f.read()
        offset = f.tell()
    found = []
    for line in text.splitlines():
        end, took, status, _, uri = line.split(" ", 4)
        if status != "200":
            sys.exit("nginx answered %s: %s" % (status, line))
        found.append((uri, float(end) - float(took), float(end)))
    return found, offset


def process_cpu(pid):
    """CPU seconds (user + system) a running process has used so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# --- one round of each side -------------------------------------------------------------

def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)


def launcher_round(args, work, env_base, nginx, xvfb):
    """Runs the installed launcher once on an empty data folder; returns its figures."""
    home = work / "home"
    fresh(home)
    installed = e2e_support.install_launcher(home, args.launcher)
    (home / "Desktop").mkdir()
    (home / ".config" / "Microsoft" / "Windows" / "Start Menu" / "Programs").mkdir(parents=True)
    env = dict(env_base, HOME=str(home))
    os.sync()

    log_offset = (work / "access.log").stat().st_size
    served = compare.nginx_cpu(nginx.pid)
    drawn = process_cpu(xvfb.process.pid)
    with open(work / "launcher.log", "wb") as out:
        started = time.time()
        process = subprocess.Popen([str(installed)], env=env, cwd=home, stdout=out,
                                   stderr=subprocess.STDOUT)
        deadline = time.monotonic() + RUN_SECONDS
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                ended = time.time()
                process.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                process.kill()
                sys.exit("the launcher did not end within %d s" % RUN_SECONDS)
            time.sleep(0.01)
    log = (work / "launcher.log").read_text(errors="replace")
    record = home / "client-started"
    for _ in range(100):
        if record.exists() and record.read_text().endswith("\n"):
            break
        time.sleep(0.05)
    if process.returncode != 0 or not record.exists() or "WARN" in log or "ERROR" in log:
        sys.exit("the launcher's run failed (exit %s):\n%s" % (process.returncode, log))
    client = float(record.read_text().split()[0])
    requests, _ = requests_since(work / "access.log", log_offset)
    check_installed(home / ".zelvorant-vexa-client", args.expected)

    by_name = {uri.rsplit("/", 1)[1]: (start, end) for uri, start, end in requests}
    first = by_name[COMPONENTS[0][1]][0]
    times = {"whole": client - started, "component": client - first - START_PAUSE,
             "before components": first - started, "after client start": ended - client}
    # Download: the request's time at nginx; install: from the end of its download to the
    # next request (or to the client's start, without the pause).
    ends = [by_name[name][0] for _, name, _, _ in COMPONENTS[1:]] + [client - START_PAUSE]
    for (cid, name, _, _), next_start in zip(COMPONENTS, ends):
        start, end = by_name[name]
        times["download " + cid] = end - start
        times["install " + cid] = next_start - end
    cpu = {"launcher": usage.ru_utime + usage.ru_stime,
           "nginx": compare.nginx_cpu(nginx.pid) - served,
           "Xvfb": process_cpu(xvfb.process.pid) - drawn}
    shutil.rmtree(home, ignore_errors=True)
    return times, cpu


def baseline_round(args, work, env, nginx):
    """curl for the three files and bsdtar for the two archives, in the launcher's order;
    sha256sum of each download timed apart."""
    out = work / "baseline"
    fresh(out)
    for folder in ("downloads", "jre", "java", "app"):
        (out / folder).mkdir()
    os.sync()
    served = compare.nginx_cpu(nginx.pid)
    times = {}
    cpu = {"curl+bsdtar": 0.0, "sha256sum": 0.0}
    for cid, name, kind, destination in COMPONENTS:
        target = out / ("downloads/" + name if kind == "archive" else destination)
        url = "https://localhost:%d%s/components/%s" % (args.port, BASE_PATH, name)
        took, used, _ = compare.run(["curl", "-sS", "--fail", "--noproxy", "*", "--cacert",
                                     str(args.ca), "-o", str(target), url], env)
        times["download " + cid] = took
        cpu["curl+bsdtar"] += used
        took, used, printed = compare.run(["sha256sum", str(target)], env)
        if printed.split()[0] != args.digests[name]:
            sys.exit("curl's download of %s differs from the release" % name)
        times["sha256sum " + cid] = took
        cpu["sha256sum"] += used
        if kind == "archive":
            took, used, _ = compare.run(["bsdtar", "-xf", str(target), "-C",
                                         str(out / destination)], env)
            times["install " + cid] = took
            cpu["curl+bsdtar"] += used
    checks = sum(t for k, t in times.items() if k.startswith("sha256sum"))
    times["baseline"] = sum(t for k, t in times.items() if not k.startswith("sha256sum"))
    times["baseline+sha256sum"] = times["baseline"] + checks
    cpu["nginx"] = compare.nginx_cpu(nginx.pid) - served
    shutil.rmtree(out, ignore_errors=True)
    return times, cpu


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def check_installed(data, expected):
    """The launcher's install holds as many files as the archives, and the jar."""
    found = {"jre": count_files(data / "jre"), "app": count_files(data / "app"),
             "jar": (data / "java" / "electron-backend.jar").stat().st_size}
    if found != expected:
        sys.exit("the launcher installed %s, expected %s" % (found, expected))


# --- the report -------------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True, help="vexa-launcher-bench")
    parser.add_argument("--port", type=int, required=True, help="the launcher's server port")
    parser.add_argument("--cache", required=True, help="folder that keeps the release")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    release = Path(args.cache).resolve() / "release"
    made = time.monotonic()
    files = make_release(release)
    args.digests = {name: files[name]["sha256"] for name in files}
    with zipfile.ZipFile(release / COMPONENTS[0][1]) as archive:
        jre_files = sum(1 for info in archive.infolist() if not info.is_dir())
    with tarfile.open(release / COMPONENTS[2][1]) as archive:
        app_files_count = sum(1 for info in archive.getmembers() if info.isfile())
    args.expected = {"jre": jre_files, "app": app_files_count,
                     "jar": files[COMPONENTS[1][1]]["size"]}

    work = Path(tempfile.mkdtemp(prefix="vexa-bench-e2e-"))
    nginx = xvfb = None
    try:
        subprocess.run(["sh", str(ROOT / "tests" / "support" / "make-test-pki"),
                        str(work / "pki")], check=True, stdout=subprocess.DEVNULL)
        args.ca = work / "pki" / "ca.pem"
        publish(work / "site", release, files, args.launcher)
        nginx = start_nginx(work, args.port)
        xvfb = e2e_support.Xvfb()
        env = e2e_support.sandbox_environment(work, xvfb.display)
        env["SSL_CERT_FILE"] = str(args.ca)

        print("release: %s" % ", ".join(
            "%s %.1f MB" % (name, files[name]["size"] / 1e6) for _, name, _, _ in COMPONENTS) +
            " (%d + %d files in the archives; made or checked in %.0f s)"
            % (jre_files, app_files_count, time.monotonic() - made))
        print("%d rounds, launcher and baseline alternating; times in seconds\n" % args.runs)
        print("%5s %8s %10s %9s %13s %9s %9s %9s" % (
            "round", "whole", "component", "baseline", "+sha256sum", "whole x", "comp x",
            "comp x+sha"))
        launcher_times, launcher_cpu, base_times, base_cpu = [], [], [], []
        for i in range(args.runs):
            times, cpu = launcher_round(args, work, env, nginx, xvfb)
            launcher_times.append(times)
            launcher_cpu.append(cpu)
            times, cpu = baseline_round(args, work, env, nginx)
            base_times.append(times)
            base_cpu.append(cpu)
            ours, theirs = launcher_times[-1], base_times[-1]
            print("%5d %8.2f %10.2f %9.2f %13.2f %8.2fx %8.2fx %9.2fx" % (
                i + 1, ours["whole"], ours["component"], theirs["baseline"],
                theirs["baseline+sha256sum"], ours["whole"] / theirs["baseline"],
                ours["component"] / theirs["baseline"],
                ours["component"] / theirs["baseline+sha256sum"]), flush=True)

        def per_round(ours_key, theirs_key):
            return median(o[ours_key] / t[theirs_key] for o, t in zip(launcher_times, base_times))

        def spread(ours_key, theirs_key):
            """The rounds' extremes and the ratio of the two sides' medians: on a busy
            machine they show how far the median of the per-round ratios can be trusted."""
            ratios = [o[ours_key] / t[theirs_key] for o, t in zip(launcher_times, base_times)]
            of_medians = med(launcher_times, ours_key) / med(base_times, theirs_key)
            return "rounds %.2f-%.2f, of medians %.2fx" % (min(ratios), max(ratios), of_medians)

        def med(rows, key):
            return median(row[key] for row in rows)

        print("\nmedians:")
        print("  launcher whole (start to client start)   %6.2f s   %.2fx baseline (%s)" % (
            med(launcher_times, "whole"), per_round("whole", "baseline"),
            spread("whole", "baseline")))
        print("  launcher component phase                 %6.2f s   %.2fx baseline (%s), "
              "%.2fx baseline+sha256sum" % (
                  med(launcher_times, "component"), per_round("component", "baseline"),
                  spread("component", "baseline"), per_round("component", "baseline+sha256sum")))
        print("  baseline curl x3 + bsdtar x2             %6.2f s" % med(base_times, "baseline"))
        print("  baseline + sha256sum x3                  %6.2f s" % med(
            base_times, "baseline+sha256sum"))
        print("  launcher before the components           %6.2f s   (start, window, "
              "maintenance phase, version.json)" % med(launcher_times, "before components"))
        print("  launcher after the client's start        %6.2f s   (to its exit)" % med(
            launcher_times, "after client start"))
        print("\n  %-18s %9s %9s %7s" % ("split", "launcher", "baseline", "ratio"))
        for cid, _, kind, _ in COMPONENTS:
            for step in ("download", "install"):
                key = "%s %s" % (step, cid)
                ours = med(launcher_times, key)
                if key in base_times[0]:
                    theirs = med(base_times, key)
                    print("  %-18s %9.2f %9.2f %6.2fx" % (key, ours, theirs, ours / theirs))
                else:
                    print("  %-18s %9.2f %9s" % (key, ours, "-"))
        print("  (launcher download: nginx's request time; launcher install: from the end of "
              "that request to the next,\n   with digest check, state save and clean-up; "
              "baseline: each process's wall time, start-up and TLS handshake included)")
        print("\nCPU seconds (user + system), medians:")
        print("  launcher process %.2f (Xvfb %.2f, nginx %.2f)" % (
            med(launcher_cpu, "launcher"), med(launcher_cpu, "Xvfb"), med(launcher_cpu, "nginx")))
        print("  curl + bsdtar    %.2f (sha256sum %.2f more; nginx %.2f)" % (
            med(base_cpu, "curl+bsdtar"), med(base_cpu, "sha256sum"), med(base_cpu, "nginx")))
        met = per_round("component", "baseline") <= 1.10
        print("\ntarget <= 1.10x (component phase against curl x3 + bsdtar x2): %s" %
              ("met" if met else "not met"))
    finally:
        if xvfb is not None:
            xvfb.stop()
        if nginx is not None:
            nginx.terminate()
            nginx.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
