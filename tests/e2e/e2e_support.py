"""What the end-to-end tests and the benchmarks share: a private Xvfb, screenshots and
the window test case; the sandboxed HOME and the launcher's install location; the HTTPS
update server on loopback and the release it serves.

Each test program sets ARGS to its parsed arguments (the window case keeps screenshots
in ARGS.artefacts; the update server listens on ARGS.port; the release is published
with the vexa-publish program at ARGS.publish).
"""

import errno
import hashlib
import http.server
import json
import os
import re
import select
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

TITLE = "ZELVORANT VEXA Client"
WAIT_SECONDS = 20.0
EXIT_SECONDS = 10.0

# Colours of Dear ImGui's default dark style as they land on screen (over the window
# background), and the error text colour.
ERROR_RED = (220, 50, 50)
BAR_FILL = (230, 179, 0)  # PlotHistogram
BAR_FRAME = (29, 47, 73)  # FrameBg over the window background
BUTTON = (36, 69, 109)  # Button over the window background
FOOTER_GREY = (128, 128, 128)  # TextDisabled

ARGS = None  # the running test program's arguments: --artefacts, --port, --publish

INSTALLED_NAME = "ZELVORANT VEXA Client.exe"


def install_location(home):
    """Where the launcher keeps its installed copy in a sandboxed HOME (the POSIX
    stand-in's local application-data folder is $HOME/.local/share)."""
    return home / ".local" / "share" / "Programs" / "ZELVORANT VEXA Client" / INSTALLED_NAME


def install_launcher(home, launcher):
    """Installs the launcher as a user who ran it once has it, and returns the copy. Run
    from anywhere else, the launcher would install itself, start the copy and end."""
    target = install_location(home)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(launcher, target)
    return target


def sandbox_environment(home, display):
    """The caller's environment without anything that points elsewhere."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k.lower() not in
           ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "spdlog_level",
            "display", "wayland_display")}
    env["HOME"] = str(home)
    env["NO_COLOR"] = "1"
    if display is not None:
        env["DISPLAY"] = display
    return env


class Xvfb:
    """A private X server; the display number comes back through -displayfd."""

    def __init__(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            os.close(read_end)
            raise RuntimeError(
                "Xvfb is not installed: the e2e tests show the launcher's window on a private "
                "X server (no $DISPLAY needed). Install it and the X tools the tests use with "
                "scripts/install-deps build test") from None
        finally:
            os.close(write_end)
        text = b""
        deadline = time.monotonic() + WAIT_SECONDS
        try:
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting its display")
                text += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + text.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Screenshot:
    """The window's area of a screenshot of the whole screen, as RGB rows."""

    def __init__(self, path, geometry):
        x, y, width, height = geometry
        raw = subprocess.run(
            ["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
             "-depth", "8", "rgb:-"], check=True, capture_output=True, timeout=60).stdout
        self.width, self.height = width, height
        self.rows = [raw[r * width * 3:(r + 1) * width * 3] for r in range(height)]

    def matches(self, colour, tolerance=8):
        """(x, y) of every pixel within tolerance of colour."""
        found = []
        for y, row in enumerate(self.rows):
            for x in range(self.width):
                pixel = row[x * 3:x * 3 + 3]
                if all(abs(pixel[i] - colour[i]) <= tolerance for i in range(3)):
                    found.append((x, y))
        return found

    def logo_pixels(self):
        """Pixels of the logo's teal-to-violet square: blue well above red."""
        count = 0
        for row in self.rows:
            for x in range(self.width):
                r, g, b = row[x * 3:x * 3 + 3]
                if b > 120 and b > r + 40:
                    count += 1
        return count


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.home = Path(tempfile.mkdtemp(prefix="vexa-window-e2e-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = sandbox_environment(self.home, self.xvfb.display)
        self.artefacts = Path(ARGS.artefacts)
        self.artefacts.mkdir(parents=True, exist_ok=True)

    def start(self, command):
        process = subprocess.Popen(command, env=self.env, cwd=self.home,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        def stop():
            if process.poll() is None:
                process.kill()
            process.communicate(timeout=EXIT_SECONDS)

        self.addCleanup(stop)
        return process

    def x(self, *command):
        return subprocess.run(command, env=self.env, check=True, capture_output=True,
                              text=True, timeout=30).stdout

    def top_level_windows(self, title):
        tree = self.x("xwininfo", "-root", "-children")
        pattern = re.compile(r'^\s+(0x[0-9a-f]+) "' + re.escape(title) + r'":', re.M)
        return pattern.findall(tree)

    def wait_for_window(self, process):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if process.poll() is not None:
                output = process.communicate(timeout=EXIT_SECONDS)[0].decode(errors="replace")
                self.fail(f"ended with {process.returncode} before showing a window:\n{output}")
            windows = self.top_level_windows(TITLE)
            if windows and "IsViewable" in self.x("xwininfo", "-id", windows[0]):
                return windows
            time.sleep(0.1)
        self.fail("no window appeared")

    def geometry(self, window):
        info = self.x("xwininfo", "-id", window)

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def screenshot(self, window, name):
        """Waits (bounded) until the first frame with the logo is on screen, keeps it."""
        path = self.artefacts / f"{name}.png"
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            self.x("import", "-window", "root", str(path))
            shot = Screenshot(path, self.geometry(window))
            if shot.logo_pixels() > 1000 or time.monotonic() > deadline:
                return shot
            time.sleep(0.2)

    def assert_exits_with_zero(self, process):
        try:
            output = process.communicate(timeout=EXIT_SECONDS)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            self.fail("the process did not end after its window was closed")
        self.assertEqual(process.returncode, 0, output)
        return output


BASE_PATH = "/software/updates/zelvorant/vexa-client-electron"
RUN_SECONDS = 60.0
CLIENT_NAME = "ZELVORANT VEXA Client.exe"
LINK_NAME = "ZELVORANT VEXA Client.lnk"
# Where a hand-written launcher-version.json puts the launcher (vexa-publish picks its own).
LAUNCHER_URL = "launcher/vexa-launcher.exe"

CLIENT_SCRIPT = """#!/bin/sh
out="$HOME/client-record"
printf 'VEXA_HOME=%s\\nVEXA_JRE_PATH=%s\\nVEXA_JAR_PATH=%s\\nARGS=%s\\n' \\
    "$VEXA_HOME" "$VEXA_JRE_PATH" "$VEXA_JAR_PATH" "$#" > "$out.tmp"
mv "$out.tmp" "$out.txt"
echo started >> "$HOME/client-starts"
"""



class UpdateServer:
    """HTTPS on 127.0.0.1:<port> serving a folder; records the paths requested. A path
    given to stall() is answered with its full length but only the first half of its
    bytes, and then nothing until the server stops: a download that stays in progress."""

    def __init__(self, root, pki):
        self.requests = []
        self.stalled_paths = set()
        self.stalled = threading.Event()  # set once a stalled answer has sent its half
        self.release = threading.Event()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(root), **kwargs)

            def do_GET(self):
                server.requests.append(self.path)
                if self.path in server.stalled_paths:
                    self.send_half(root / self.path.lstrip("/"))
                else:
                    super().do_GET()

            def send_half(self, path):
                data = path.read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                server.stalled.set()
                server.release.wait(RUN_SECONDS)
                self.close_connection = True

            def log_message(self, *args):
                pass

        try:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", int(ARGS.port)), Handler)
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            raise RuntimeError(
                f"port {ARGS.port} on 127.0.0.1 is in use: the launcher under test is built for "
                f"an update server there. Another e2e run may hold it (see ss -ltnp 'sport = "
                f":{ARGS.port}'); wait for it or stop it, or configure the build with "
                f"-DVEXA_E2E_PORT=<free port>") from None
        self.httpd.allow_reuse_address = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki / "server.pem", pki / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stall(self, path):
        self.stalled_paths.add(path)

    def stop(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# The release: (id, file, type, destination), each component at version 1.0 unless
# write_release is told otherwise.
RELEASE_VERSION = "2026.12.1"
RELEASE_COMPONENTS = (("jre", "openjdk-21.zip", "archive", "jre"),
                      ("backend", "electron-backend.jar", "file", "java/electron-backend.jar"),
                      ("app", "app-1.4.2.tar.gz", "archive", "app"))


def make_release(work, root, client_program=None):
    """Builds the release in work/"release" (the component files and release.json) and
    publishes it with vexa-publish under root/<BASE_PATH>; returns the components as the
    written version.json names them (url, sha256, size, ...). The application's executable
    is the shell script above, or a copy of client_program when given (the Windows
    stand-in)."""
    release = work / "release"
    release.mkdir(parents=True)
    src = work / "release-src"
    (src / "app").mkdir(parents=True)
    client = src / "app" / CLIENT_NAME
    if client_program is None:
        client.write_text(CLIENT_SCRIPT)
    else:
        shutil.copyfile(client_program, client)
    client.chmod(0o755)

    with zipfile.ZipFile(release / "openjdk-21.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("bin/java.exe", "#!/bin/sh\necho java\n")
        z.writestr("lib/modules", "modules" * 100)
    subprocess.run(["tar", "-czf", str(release / "app-1.4.2.tar.gz"), "-C", str(src / "app"),
                    CLIENT_NAME], check=True)
    (release / "electron-backend.jar").write_bytes(b"PK backend jar bytes" * 10)
    write_release(release)
    return publish(work, root)


def write_release(release, versions=None):
    """Writes release.json; versions maps a component id to another version than 1.0."""
    versions = versions or {}
    description = {"version": RELEASE_VERSION, "releaseDate": "2026-12-17",
                   "releaseNotes": None, "platform": "win-x64",
                   "components": [{"id": cid, "version": versions.get(cid, "1.0"), "file": name,
                                   "type": kind, "destination": destination}
                                  for cid, name, kind, destination in RELEASE_COMPONENTS]}
    (release / "release.json").write_text(json.dumps(description, indent=2))


def windows_publish_tool():
    """Whether ARGS.publish is the Windows build of vexa-publish, which runs under Wine."""
    return ARGS.publish.lower().endswith(".exe")


def publish(work, root, *options):
    """Runs vexa-publish with options on the release folder work/"release" into the site
    under root and returns the components as the written version.json names them. Path
    options are given as Path objects: the Windows build of the tool gets them as Z: paths,
    as Wine maps "/"."""
    site = root / BASE_PATH.lstrip("/")
    command, native = (["wine", ARGS.publish], windows_text) if windows_publish_tool() \
        else ([ARGS.publish], str)
    arguments = [native(o) if isinstance(o, Path) else o for o in options]
    done = subprocess.run(command + arguments + ["--", native(work / "release"), native(site)],
                          capture_output=True, text=True, errors="replace", timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"vexa-publish ended with {done.returncode}:\n{done.stdout}"
                             f"{done.stderr}")
    manifest = json.loads((site / "version.json").read_text())
    return manifest["platforms"]["win-x64"]["components"]


def publish_launcher(work, root, build, served=None):
    """Publishes build as the release's launcher, version 1.0.6, and returns its url
    (relative to the base URL). Published with vexa-publish, which publishes the release in
    work/"release" again beside it (the version already served, hence --force); the Linux
    build stands in for the Windows executable. served, if given, is what the server
    actually sends instead: that launcher-version.json is written by hand, naming
    LAUNCHER_URL, whose file holds served."""
    site = root / BASE_PATH.lstrip("/")
    if served is None:
        launcher = work / "launcher-build" / "vexa-launcher.exe"
        launcher.parent.mkdir(exist_ok=True)
        launcher.write_bytes(build)
        options = ["--launcher", launcher, "--launcher-version", "1.0.6", "--force"]
        if not windows_publish_tool():
            options.append("--any-launcher-format")
        publish(work, root, *options)
        manifest = json.loads((site / "launcher-version.json").read_text())
        return manifest["platforms"]["win-x64"]["url"]
    (site / "launcher").mkdir(parents=True, exist_ok=True)
    (site / LAUNCHER_URL).write_bytes(served)
    manifest = {"version": "1.0.6", "platforms": {
        "win-x64": {"url": LAUNCHER_URL, "sha256": sha256(build), "size": len(build)}}}
    (site / "launcher-version.json").write_text(json.dumps(manifest, indent=2))
    return LAUNCHER_URL


def lnkinfo(link):
    """Every value of every key lnkinfo shows for the link ("<tabs>Key<tabs>: value")."""
    report = subprocess.run(["lnkinfo", str(link)], check=True, capture_output=True,
                            text=True, timeout=30).stdout
    fields = {}
    for line in report.splitlines():
        key, colon, value = line.partition(":")
        if colon and key.strip():
            fields.setdefault(key.strip(), []).append(value.strip())
    return fields


def windows_text(path):
    """A POSIX path as a shortcut names it: drive Z: standing for "/", as under Wine."""
    return "Z:" + str(path).replace("/", "\\")
