#!/usr/bin/env python3
"""The Windows launcher's main job end to end, the real executable under Wine.

The launcher (its update server fixed at build time to https://localhost:<port>) runs in
the tests' Wine prefix, on a private Xvfb, against an HTTPS server on loopback whose CA
the prefix's CurrentUser ROOT store trusts for the duration of a test. The release holds
a runtime ZIP, a plain backend jar and an application tar.gz whose executable is a small
Windows program that records the three variables it was started with, and publishes the
launcher under test as the current build; the Windows build of vexa-publish publishes it,
under Wine, as a release is published. The first start is from the build folder: the
launcher installs itself into the prefix's programs folder and hands over to that copy,
which the later starts run, as its shortcut would; both shortcuts are read back through
the shell's IShellLinkW (read_shell_link.exe). A newer build published with another
digest is downloaded and handed to the update script, which cmd.exe runs: it swaps the
file and starts it again, and that launcher does the run. The prefix's desktop is a
folder of the test's own. The data folder, the installed copy and the shortcuts are
removed before and after every test; the CA is taken out again; every process started is
stopped. Screenshots of each state are kept as artefacts.

  win_e2e.py --launcher <vexa-launcher-e2e.exe> --publish <vexa-publish.exe>
             --client <client_stand_in.exe> --trust <trust_test_ca.exe>
             --read-link <read_shell_link.exe> --port <port> --pki-script <make-test-pki>
             --artefacts <folder>
Environment: WINEPREFIX (its server running), WINEDEBUG, WINEDLLOVERRIDES.
"""

import argparse
import getpass
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
import e2e_support as e2e  # noqa: E402  (Xvfb, window case, update server, release)

BASE_PATH = e2e.BASE_PATH
CLIENT_NAME = "ZELVORANT VEXA Client.exe"
LINK_NAME = "ZELVORANT VEXA Client.lnk"
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
RUN_SECONDS = 120.0
WAIT_SECONDS = 60.0

ARGS = None


class WineFlow(e2e.WindowCase):
    def setUp(self):
        super().setUp()
        self.work = Path(tempfile.mkdtemp(prefix="vexa-win-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        prefix = Path(os.environ["WINEPREFIX"])
        user = getpass.getuser()
        profile = prefix / "drive_c" / "users" / user
        self.data = profile / ".zelvorant-vexa-client"
        self.data_text = f"C:\\users\\{user}\\.zelvorant-vexa-client"
        self.install_dir = profile / "AppData" / "Local" / "Programs" / "ZELVORANT VEXA Client"
        self.installed = self.install_dir / CLIENT_NAME
        self.install_dir_text = (f"C:\\users\\{user}\\AppData\\Local\\Programs\\"
                                 "ZELVORANT VEXA Client")
        self.installed_text = f"{self.install_dir_text}\\{CLIENT_NAME}"
        self.start_menu_link = (profile / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                                "Start Menu" / "Programs" / LINK_NAME)
        # The desktop: a folder of the test's own, never the Wine prefix's usual one,
        # which links into the host's home.
        self.desktop = profile / "vexa-e2e-desktop"
        self.desktop.mkdir(exist_ok=True)
        self.wine("reg", "add", SHELL_FOLDERS, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d",
                  f"C:\\users\\{user}\\vexa-e2e-desktop", "/f")
        for path in (self.data, self.install_dir, self.desktop / LINK_NAME,
                     self.start_menu_link):
            self.remove(path)
            self.addCleanup(self.remove, path)
        # Runs before the folders go: the installed copy the test did not start itself.
        self.addCleanup(self.stop_launchers)

        self.pki = self.work / "pki"
        subprocess.run(["sh", ARGS.pki_script, str(self.pki)], check=True, timeout=60)
        self.trust("add")
        self.addCleanup(self.trust, "remove")

        self.record = self.work / "client-record.txt"
        self.env["VEXA_CLIENT_RECORD"] = e2e.windows_text(self.record)
        self.site = self.work / "site"
        self.components = self.make_release()
        self.server = None

    @staticmethod
    def remove(path):
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path, ignore_errors=True)
        elif path.exists() or path.is_symlink():
            path.unlink()

    def wine(self, *command):
        subprocess.run(["wine", *command], env=self.env, check=True, timeout=WAIT_SECONDS,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def trust(self, action):
        self.wine(ARGS.trust, action, e2e.windows_text(self.pki / "ca.pem"))

    def stop_launchers(self):
        for pid in self.launcher_processes():
            try:
                os.kill(pid, 9)
            except OSError:
                pass

    @staticmethod
    def launcher_processes():
        """The launcher processes of this prefix: the build folder's and the installed
        copy (Wine's processes name their Windows program on their command line)."""
        names = ("vexa-launcher-e2e.exe", "\\Programs\\ZELVORANT VEXA Client\\")
        prefix = b"WINEPREFIX=" + os.fsencode(os.environ["WINEPREFIX"])
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                command = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
                program = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
                environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
            except OSError:
                continue
            # Only Wine's own processes, of this prefix: a shell or a test runner may name
            # the program on its command line too, and another test run may use Wine.
            if not program.startswith("wine") or prefix not in environment:
                continue
            if int(pid) != os.getpid() and any(name in command for name in names):
                found.append(int(pid))
        return found

    def make_release(self):
        components = e2e.make_release(self.work, self.site, ARGS.client)
        # The launcher under test is the published build: it finds itself up to date.
        self.build = Path(ARGS.launcher).read_bytes()
        self.launcher_url = e2e.publish_launcher(self.work, self.site, self.build)
        return components

    def shortcut(self, link):
        """What the shell reads from a link: {"path": ..., "working directory": ...}."""
        read = subprocess.run(["wine", ARGS.read_link, e2e.windows_text(link)],
                              env=self.env, capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(read.returncode, 0, read.stderr.decode(errors="replace"))
        fields = {}
        for line in read.stdout.decode("utf-8").splitlines():
            key, _, value = line.partition("=")
            fields[key] = value
        return fields

    def assert_shortcuts_lead_to_the_installed_copy(self):
        for link in (self.desktop / LINK_NAME, self.start_menu_link):
            self.assertEqual(self.shortcut(link),
                             {"path": self.installed_text,
                              "working directory": self.install_dir_text}, link)

    def serve(self):
        self.server = e2e.UpdateServer(self.site, self.pki)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    def launch(self, program=None):
        return self.start(["wine", str(program or ARGS.launcher)])

    def log_file(self):
        return (self.data / "launcher.log").read_text(encoding="utf-8", errors="replace")

    def screenshot_now(self, name):
        path = self.artefacts / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                       capture_output=True, timeout=30)
        return path

    def run_to_end(self, name, program=None, until=lambda: True):
        """Runs the launcher, and the copy it may hand over to, until the last of them has
        ended by itself and until() holds, keeping screenshots of the window. (A hand-over
        through the update script leaves a gap of seconds without any launcher; until()
        says what marks its end.) The first process must exit with 0. Returns the first
        process's output."""
        process = self.launch(program)
        deadline = time.monotonic() + RUN_SECONDS
        shots = 0
        while (process.poll() is None or self.launcher_processes() or not until()) and \
                time.monotonic() < deadline:
            if self.top_level_windows(e2e.TITLE) and shots < 30:
                self.screenshot_now(f"win-{name}-{shots:02d}")
                shots += 1
            time.sleep(0.2)
        if process.poll() is None or self.launcher_processes() or not until():
            self.fail(f"{name}: the launcher did not end by itself")
        return self.assert_exits_with_zero(process)

    def client_record(self):
        deadline = time.monotonic() + 20
        while not self.record.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(self.record.exists(), "the client was not started")
        text = self.record.read_text(encoding="utf-8")
        self.record.unlink()
        return text

    def expected_record(self):
        return (f"VEXA_HOME={self.data_text}\n"
                f"VEXA_JRE_PATH={self.data_text}\\jre\\bin\\java.exe\n"
                f"VEXA_JAR_PATH={self.data_text}\\java\\electron-backend.jar\n"
                "ARGS=0\n")

    def test_first_start_from_the_build_folder_then_up_to_date_then_offline(self):
        self.serve()
        self.run_to_end("first-install")
        log = self.log_file()
        self.assertEqual(self.client_record(), self.expected_record(), log)
        self.assertNotIn("ERROR", log)
        self.assertNotIn("WARN", log)
        # The launcher installed itself, with both shortcuts, and handed over to the copy.
        self.assertEqual(self.installed.read_bytes(), Path(ARGS.launcher).read_bytes())
        self.assertIn(f"Installed launcher to {self.installed_text}", log)
        self.assertIn(f"Created desktop shortcut: C:\\users\\{getpass.getuser()}\\"
                      f"vexa-e2e-desktop\\{LINK_NAME}", log)
        self.assertIn("Created start menu shortcut: ", log)
        self.assert_shortcuts_lead_to_the_installed_copy()
        self.assertEqual((self.data / "jre" / "bin" / "java.exe").read_text(),
                         "#!/bin/sh\necho java\n")
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertEqual((self.data / "java" / "electron-backend.jar").read_bytes(),
                         b"PK backend jar bytes" * 10)
        self.assertEqual((self.data / "app" / CLIENT_NAME).read_bytes(),
                         Path(ARGS.client).read_bytes())
        # state.json: the launcher's own layout (two-space indentation, LF only, no final
        # line break) and the values of this release.
        text = (self.data / "state.json").read_text(encoding="utf-8")
        state = json.loads(text)
        self.assertEqual(text, json.dumps(state, indent=2, ensure_ascii=False))
        self.assertEqual(state["appVersion"], "2026.12.1")
        self.assertEqual(state["launcherVersion"], "1.0.5")
        self.assertIs(state["installed"], True)
        self.assertEqual(state["installPath"].lower(), self.installed_text.lower())
        self.assertEqual(state["components"],
                         {c["id"]: {"version": c["version"], "sha256": c["sha256"]}
                          for c in sorted(self.components, key=lambda c: c["id"])})
        self.assertEqual(os.listdir(self.data / "temp"), [])

        # Second start, from the installed copy as its shortcut does: nothing to download.
        before = len(self.server.requests)
        saved = (self.data / "state.json").read_bytes()
        log = self.run_to_end("up-to-date", self.installed)
        self.assertEqual(self.client_record(), self.expected_record(), log)
        self.assertNotIn("/components/", " ".join(self.server.requests[before:]))
        self.assertIn(f"{BASE_PATH}/version.json", self.server.requests[before:])
        self.assertEqual((self.data / "state.json").read_bytes(), saved)

        # Without the server: the installed client is started.
        self.stop_server()
        self.run_to_end("offline", self.installed)
        self.assertIn("Cannot fetch version.json", self.log_file())
        self.assertEqual(self.client_record(), self.expected_record())

    def test_published_launcher_with_another_digest_is_swapped_in(self):
        # A newer build: the same program with bytes appended, so another digest.
        newer = self.build + b"\0a newer launcher build\0"
        newer_url = e2e.publish_launcher(self.work, self.site, newer)
        self.assertNotEqual(newer_url, self.launcher_url)
        self.serve()
        self.install_dir.mkdir(parents=True)
        shutil.copyfile(ARGS.launcher, self.installed)
        script = self.data / "temp" / "launcher_update.bat"
        # Over when the replaced launcher has started the client and the script is gone.
        self.run_to_end("self-update", self.installed,
                        until=lambda: self.record.exists() and not script.exists())

        # Downloaded, handed to the script, which replaced the file and started it again;
        # that launcher found its digest equal and did the run.
        log = self.log_file()
        self.assertEqual(self.installed.read_bytes(), newer)
        self.assertEqual(self.client_record(), self.expected_record(), log)
        requests = [p for p in self.server.requests if p.startswith(BASE_PATH)]
        self.assertEqual(requests, [
            f"{BASE_PATH}/launcher-version.json", f"{BASE_PATH}/{newer_url}",
            f"{BASE_PATH}/launcher-version.json", f"{BASE_PATH}/version.json"] +
            [f"{BASE_PATH}/{c['url']}" for c in self.components])
        self.assertEqual(log.count("Shortcuts created/verified!"), 1, log)
        self.assertNotIn("WARN", log)
        self.assertNotIn("ERROR", log)
        self.assert_shortcuts_lead_to_the_installed_copy()
        state = json.loads((self.data / "state.json").read_text(encoding="utf-8"))
        self.assertIs(state["installed"], True)
        self.assertEqual(state["appVersion"], "2026.12.1")
        # The download stays for the next one; the script deleted itself; nothing is
        # remembered of a hand-over that took effect.
        self.assertEqual(sorted(os.listdir(self.data / "temp")), ["launcher_update_tmp"])
        self.assertEqual((self.data / "temp" / "launcher_update_tmp").read_bytes(), newer)

        # The next start runs the new build, up to date: no second launcher download.
        before = len(self.server.requests)
        self.run_to_end("after-self-update", self.installed)
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertEqual(self.server.requests[before:], [
            f"{BASE_PATH}/launcher-version.json", f"{BASE_PATH}/version.json"])
        self.assertEqual(self.installed.read_bytes(), newer)

    def test_first_start_offline_shows_the_error_until_closed(self):
        launcher = self.launch()
        window = None
        deadline = time.monotonic() + WAIT_SECONDS
        while window is None and time.monotonic() < deadline:
            windows = self.top_level_windows(e2e.TITLE)
            if windows and "IsViewable" in self.x("xwininfo", "-id", windows[0]):
                window = windows[0]
            elif launcher.poll() is not None and not self.launcher_processes():
                self.fail(f"ended before showing a window: {launcher.communicate()[0]!r}")
            time.sleep(0.2)
        self.assertIsNotNone(window, "no window appeared")
        shot = None
        while time.monotonic() < deadline:
            path = self.screenshot_now("win-offline-first-start")
            shot = e2e.Screenshot(path, self.geometry(window))
            if shot.matches(e2e.ERROR_RED) and shot.matches(e2e.BUTTON):
                break
            time.sleep(0.3)
        self.assertTrue(shot.matches(e2e.ERROR_RED), "no error shown")
        self.assertTrue(self.launcher_processes(), "the window stays until the user closes it")
        self.assertFalse(self.record.exists())

        # The error view's Close button, clicked as a user would. The logo has pixels of
        # the button's colour too: the button is what lies below the error text.
        below = max(y for _, y in shot.matches(e2e.ERROR_RED))
        button = [(x, y) for x, y in shot.matches(e2e.BUTTON) if y > below]
        self.assertTrue(button, "no Close button below the error")
        middle_x = (min(x for x, _ in button) + max(x for x, _ in button)) // 2
        middle_y = (min(y for _, y in button) + max(y for _, y in button)) // 2
        self.x("xdotool", "mousemove", "--window", window, str(middle_x), str(middle_y))
        time.sleep(0.3)  # lets a frame see the pointer over the button before the click
        self.x("xdotool", "click", "1")
        # The first process ended with 0 after handing over; the installed copy, whose
        # window this is, ends now.
        self.assert_exits_with_zero(launcher)
        deadline = time.monotonic() + WAIT_SECONDS
        while self.launcher_processes() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(self.launcher_processes(), "Close did not end the launcher")
        self.assertIn("Internet connection required for first install.", self.log_file())
        self.assertFalse((self.data / "app").exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--publish", "--client", "--trust", "--read-link", "--port", "--pki-script",
                 "--artefacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    e2e.ARGS = ARGS
    e2e.EXIT_SECONDS = 30.0
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
