#!/usr/bin/env python3
"""The launcher's main job end to end.

The built launcher (its update server fixed at build time to https://localhost:<port>)
runs with a sandboxed HOME under a private Xvfb against an HTTPS server on loopback that
serves a real release: a runtime ZIP made with zipfile, a plain backend jar and an
application tar.gz made with GNU tar whose executable records the environment it was
started with. Assertions are made on the files, state.json, the client's record, the
exit code, the log and whether the window is still open. Screenshots are kept as
artefacts. Every wait is bounded.

  flow_e2e.py --launcher <vexa-launcher-e2e> --port <port> --close <x11_close>
              --pki-script <make-test-pki> --artefacts <folder>
"""

import argparse
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "window"))
import window_e2e  # noqa: E402  (shared Xvfb and window helpers)

BASE_PATH = "/software/updates/zelvorant/vexa-client-electron"
RUN_SECONDS = 60.0
WAIT_SECONDS = 20.0
CLIENT_NAME = "ZELVORANT VEXA Client.exe"

CLIENT_SCRIPT = """#!/bin/sh
out="$HOME/client-record"
printf 'VEXA_HOME=%s\\nVEXA_JRE_PATH=%s\\nVEXA_JAR_PATH=%s\\nARGS=%s\\n' \\
    "$VEXA_HOME" "$VEXA_JRE_PATH" "$VEXA_JAR_PATH" "$#" > "$out.tmp"
mv "$out.tmp" "$out.txt"
"""

ARGS = None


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

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", int(ARGS.port)), Handler)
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


def make_release(work, root):
    """Writes the components and version.json under root/<BASE_PATH>; returns the bytes."""
    site = root / BASE_PATH.lstrip("/")
    (site / "components").mkdir(parents=True)
    src = work / "release-src"
    (src / "app").mkdir(parents=True)
    client = src / "app" / CLIENT_NAME
    client.write_text(CLIENT_SCRIPT)
    client.chmod(0o755)

    jre = site / "components" / "openjdk-21.zip"
    with zipfile.ZipFile(jre, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("bin/java.exe", "#!/bin/sh\necho java\n")
        z.writestr("lib/modules", "modules" * 100)
    app = site / "components" / "app-1.4.2.tar.gz"
    subprocess.run(["tar", "-czf", str(app), "-C", str(src / "app"), CLIENT_NAME], check=True)
    backend = site / "components" / "electron-backend.jar"
    backend.write_bytes(b"PK backend jar bytes" * 10)

    components = []
    for cid, path, kind, destination in (
            ("jre", jre, "archive", "jre"),
            ("backend", backend, "file", "java/electron-backend.jar"),
            ("app", app, "archive", "app")):
        components.append({"id": cid, "version": "1.0", "url": f"components/{path.name}",
                           "type": kind, "destination": destination})
    write_manifest(site, components)
    return components


def write_manifest(site, components):
    """Fills in each component's digest and size from its file; writes version.json."""
    for component in components:
        data = (site / component["url"]).read_bytes()
        component.update(sha256=sha256(data), size=len(data))
    manifest = {"version": "2026.12.1", "releaseDate": "2026-12-17", "releaseNotes": None,
                "platforms": {"win-x64": {"components": components}}}
    (site / "version.json").write_text(json.dumps(manifest, indent=2))


class Flow(window_e2e.WindowCase):
    def setUp(self):
        super().setUp()
        self.work = Path(tempfile.mkdtemp(prefix="vexa-flow-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.pki = self.work / "pki"
        subprocess.run(["sh", ARGS.pki_script, str(self.pki)], check=True, timeout=60)
        self.env["SSL_CERT_FILE"] = str(self.pki / "ca.pem")
        self.site = self.work / "site"
        self.components = make_release(self.work, self.site)
        self.data = self.home / ".zelvorant-vexa-client"
        self.record = self.home / "client-record.txt"
        self.server = None

    def serve(self):
        self.server = UpdateServer(self.site, self.pki)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    def run_launcher(self, name):
        """Starts the launcher, takes screenshots while it runs; returns the process."""
        process = self.start([ARGS.launcher])
        self.shots = 0
        self.name = name
        return process

    def screenshot_now(self, label):
        path = self.artefacts / f"{self.name}-{label}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                       capture_output=True, timeout=30)

    def wait_for_exit(self, process):
        deadline = time.monotonic() + RUN_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            if self.top_level_windows(window_e2e.TITLE) and self.shots < 40:
                self.screenshot_now(f"{self.shots:02d}")
                self.shots += 1
            time.sleep(0.1)
        if process.poll() is None:
            self.fail("the launcher did not end by itself")
        return self.assert_exits_with_zero(process)

    def client_record(self):
        deadline = time.monotonic() + 10
        while not self.record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.record.exists(), "the client was not started")
        text = self.record.read_text()
        self.record.unlink()
        return text

    def expected_record(self):
        return (f"VEXA_HOME={self.data}\n"
                f"VEXA_JRE_PATH={self.data / 'jre' / 'bin' / 'java.exe'}\n"
                f"VEXA_JAR_PATH={self.data / 'java' / 'electron-backend.jar'}\n"
                f"ARGS=0\n")

    def test_first_install_then_up_to_date_then_offline(self):
        self.serve()
        self.env["VEXA_HOME"] = "/inherited/value/is/replaced"
        log = self.wait_for_exit(self.run_launcher("first-install"))
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertNotIn("WARN", log)
        self.assertNotIn("ERROR", log)
        self.assertTrue((self.data / "jre" / "bin" / "java.exe").is_file())
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertEqual((self.data / "java" / "electron-backend.jar").read_bytes(),
                         b"PK backend jar bytes" * 10)
        self.assertTrue(os.access(self.data / "app" / CLIENT_NAME, os.X_OK))
        state = json.loads((self.data / "state.json").read_text())
        self.assertEqual(state["appVersion"], "2026.12.1")
        self.assertEqual(state["launcherVersion"], "1.0.5")
        self.assertEqual({k: v["sha256"] for k, v in state["components"].items()},
                         {c["id"]: c["sha256"] for c in self.components})
        self.assertEqual(list(state), ["appVersion", "launcherVersion", "components",
                                       "installed", "installPath"])
        self.assertEqual(os.listdir(self.data / "temp"), [])
        requested = [p for p in self.server.requests if p.startswith(BASE_PATH)]
        self.assertEqual(len(requested), 4, requested)

        # Second start: nothing to download. A log filter that cannot be parsed is
        # reported once and changes nothing else.
        saved = (self.data / "state.json").read_bytes()
        before = len(self.server.requests)
        self.env["SPDLOG_LEVEL"] = "vexa_launcher=loudest"
        log = self.wait_for_exit(self.run_launcher("up-to-date"))
        self.assertEqual(log.count("SPDLOG_LEVEL"), 1, log)
        del self.env["SPDLOG_LEVEL"]
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertEqual(self.server.requests[before:], [f"{BASE_PATH}/version.json"])
        self.assertEqual((self.data / "state.json").read_bytes(), saved)

        # Without the server: the installed client is started.
        self.stop_server()
        log = self.wait_for_exit(self.run_launcher("offline"))
        self.assertIn("WARN vexa_launcher: Cannot fetch version.json: Failed to fetch version.json:",
                      log)
        self.assertEqual(self.client_record(), self.expected_record())

    def test_closing_the_window_during_a_download_exits_zero_and_keeps_the_state(self):
        self.serve()
        self.wait_for_exit(self.run_launcher("before-close"))
        self.assertEqual(self.client_record(), self.expected_record())
        saved = (self.data / "state.json").read_bytes()

        # A new runtime whose download stops halfway and stays open: the launcher is in
        # the middle of it, its bar at half, when the user closes the window. (The
        # downloader reports progress per written batch of up to 1 MiB.)
        site = self.site / BASE_PATH.lstrip("/")
        with zipfile.ZipFile(site / self.components[0]["url"], "w", zipfile.ZIP_STORED) as z:
            z.writestr("bin/java.exe", "#!/bin/sh\necho java 2\n")
            z.writestr("lib/modules", os.urandom(4 * 1024 * 1024))
        self.components[0]["version"] = "2.0"
        write_manifest(site, self.components)
        self.server.stall(f"{BASE_PATH}/{self.components[0]['url']}")
        launcher = self.run_launcher("close-during-download")
        window = self.wait_for_window(launcher)[0]
        self.assertTrue(self.server.stalled.wait(WAIT_SECONDS), "the download did not begin")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            self.screenshot_now("downloading")
            shot = window_e2e.Screenshot(self.artefacts / f"{self.name}-downloading.png",
                                         self.geometry(window))
            if shot.matches(window_e2e.BAR_FILL) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(window_e2e.BAR_FILL), "no download progress shown")
        self.assertIsNone(launcher.poll())

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        log = self.assert_exits_with_zero(launcher)
        self.assertNotIn("ERROR", log)
        self.assertEqual((self.data / "state.json").read_bytes(), saved)
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertFalse(self.record.exists())

    def test_first_install_without_network_keeps_the_error_open(self):
        launcher = self.run_launcher("offline-first-install")
        window = self.wait_for_window(launcher)[0]
        deadline = time.monotonic() + 20
        shot = None
        while time.monotonic() < deadline:
            self.screenshot_now("error")
            shot = window_e2e.Screenshot(self.artefacts / f"{self.name}-error.png",
                                         self.geometry(window))
            if shot.matches(window_e2e.ERROR_RED):
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(window_e2e.ERROR_RED), "no error shown")
        # The run is over, but the window stays until the user closes it.
        time.sleep(1.0)
        self.assertIsNone(launcher.poll())
        self.assertEqual(len(self.top_level_windows(window_e2e.TITLE)), 1)
        self.assertFalse(self.record.exists())
        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        log = self.assert_exits_with_zero(launcher)
        self.assertIn("Cannot fetch version.json", log)
        self.assertFalse((self.data / "app").exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--port", "--close", "--pki-script", "--artefacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    window_e2e.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
