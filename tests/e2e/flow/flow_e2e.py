#!/usr/bin/env python3
"""The launcher's main job end to end.

The built launcher (its update server fixed at build time to https://localhost:<port>)
runs with a sandboxed HOME under a private Xvfb against an HTTPS server on loopback that
serves a real release: a runtime ZIP made with zipfile, a plain backend jar and an
application tar.gz made with GNU tar whose executable records the environment it was
started with, and the launcher itself with its launcher-version.json, all published with
vexa-publish as a release is. Assertions are made on the files, state.json, the shortcuts
(read with lnkinfo), the client's record, the exit code, the log and whether the window is
still open. Screenshots are kept as artefacts. Every wait is bounded.

A launcher may hand its run over to another process (the installed copy it started, or
the update script, which starts the replaced launcher). Such a chain is followed by its
output, which every process of it inherits: the run is over when the last of them has
closed it; the state and the log say what each did.

  flow_e2e.py --launcher <vexa-launcher-e2e> --publish <vexa-publish> --port <port>
              --close <x11_close> --pki-script <make-test-pki> --artefacts <folder>
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import e2e_support as e2e  # noqa: E402  (Xvfb, window case, update server, release)


class Flow(e2e.WindowCase):
    def setUp(self):
        super().setUp()
        self.work = Path(tempfile.mkdtemp(prefix="vexa-flow-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.pki = self.work / "pki"
        subprocess.run(["sh", ARGS.pki_script, str(self.pki)], check=True, timeout=60)
        self.env["SSL_CERT_FILE"] = str(self.pki / "ca.pem")
        self.site = self.work / "site"
        self.components = e2e.make_release(self.work, self.site)
        # The release publishes the launcher under test, so it finds itself up to date.
        self.build = Path(ARGS.launcher).read_bytes()
        self.launcher_url = e2e.publish_launcher(self.work, self.site, self.build)
        self.data = self.home / ".zelvorant-vexa-client"
        self.record = self.home / "client-record.txt"
        self.installed = e2e.install_location(self.home)
        # The user's desktop and start menu.
        self.desktop = self.home / "Desktop"
        self.start_menu = (self.home / ".config" / "Microsoft" / "Windows" / "Start Menu" /
                           "Programs")
        self.desktop.mkdir()
        self.start_menu.mkdir(parents=True)
        self.server = None

    def serve(self):
        self.server = e2e.UpdateServer(self.site, self.pki)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    def requested(self, since=0):
        return [p for p in self.server.requests[since:] if p.startswith(e2e.BASE_PATH)]

    def screenshot_now(self, label):
        path = self.artefacts / f"{self.name}-{label}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                       capture_output=True, timeout=30)

    def run_chain(self, name, program):
        """Starts the launcher and follows it, and whatever it hands over to, until the
        last of them has ended (their shared output is closed), taking screenshots while a
        window is open. The first process must exit with 0. Returns the whole output."""
        process = self.start([str(program)])
        self.name = name
        shots = 0
        fd = process.stdout.fileno()
        output = bytearray()
        deadline = time.monotonic() + e2e.RUN_SECONDS
        while True:
            if time.monotonic() > deadline:
                self.fail(f"the launcher's run did not end:\n{output.decode(errors='replace')}")
            if select.select([fd], [], [], 0.1)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                output += chunk
            if shots < 40 and self.top_level_windows(e2e.TITLE):
                self.screenshot_now(f"{shots:02d}")
                shots += 1
        try:
            process.wait(timeout=e2e.EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the first launcher process did not end")
        text = output.decode(errors="replace")
        self.assertEqual(process.returncode, 0, text)
        return text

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

    def state(self):
        return json.loads((self.data / "state.json").read_text())

    def assert_shortcuts_lead_to_the_installed_copy(self):
        for folder in (self.desktop, self.start_menu):
            fields = e2e.lnkinfo(folder / e2e.LINK_NAME)
            self.assertEqual(fields["Relative path"], ["./" + e2e.CLIENT_NAME])
            self.assertEqual(fields["Working directory"], [e2e.windows_text(self.installed.parent)])
            self.assertEqual(fields["Long name"][-1], e2e.CLIENT_NAME)

    def test_first_start_from_downloads_then_up_to_date_then_offline(self):
        self.serve()
        downloaded = self.home / "Downloads" / "vexa-launcher"
        downloaded.parent.mkdir()
        shutil.copy2(ARGS.launcher, downloaded)
        self.env["VEXA_HOME"] = "/inherited/value/is/replaced"
        log = self.run_chain("first-start", downloaded)

        # The downloaded launcher installed itself and started the copy, which did the run.
        self.assertEqual(self.installed.read_bytes(), self.build)
        self.assertTrue(os.access(self.installed, os.X_OK))
        expected_events = [f"Installed launcher to {self.installed}",
                           f"Created desktop shortcut: {self.desktop / e2e.LINK_NAME}",
                           f"Created start menu shortcut: {self.start_menu / e2e.LINK_NAME}"]
        events = [line.split("INFO vexa_launcher::installer: ", 1)[1]
                  for line in log.splitlines() if "vexa_launcher::installer" in line]
        self.assertEqual(events, expected_events, log)
        self.assertEqual(log.count(f"INFO vexa_launcher: Started the installed launcher "
                                   f"{self.installed}; this copy exits\n"), 1, log)
        self.assert_shortcuts_lead_to_the_installed_copy()
        self.assertNotIn("Shortcuts created/verified!", log)
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertNotIn("WARN", log)
        self.assertNotIn("ERROR", log)
        self.assertTrue((self.data / "jre" / "bin" / "java.exe").is_file())
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertEqual((self.data / "java" / "electron-backend.jar").read_bytes(),
                         b"PK backend jar bytes" * 10)
        self.assertTrue(os.access(self.data / "app" / e2e.CLIENT_NAME, os.X_OK))
        state = self.state()
        self.assertEqual(state["appVersion"], "2026.12.1")
        self.assertEqual(state["launcherVersion"], "1.0.5")
        self.assertEqual({k: v["sha256"] for k, v in state["components"].items()},
                         {c["id"]: c["sha256"] for c in self.components})
        self.assertEqual(list(state), ["appVersion", "launcherVersion", "components",
                                       "installed", "installPath"])
        self.assertIs(state["installed"], True)
        self.assertEqual(state["installPath"], str(self.installed))
        self.assertEqual(os.listdir(self.data / "temp"), [])
        # Only the installed copy asked for the launcher manifest.
        self.assertEqual(sorted(self.requested()), sorted(
            [f"{e2e.BASE_PATH}/launcher-version.json", f"{e2e.BASE_PATH}/version.json"] +
            [f"{e2e.BASE_PATH}/{c['url']}" for c in self.components]))

        # Second start, from the shortcut's target: nothing to download. A log filter that
        # cannot be parsed is reported once and changes nothing else.
        saved = (self.data / "state.json").read_bytes()
        before = len(self.server.requests)
        self.env["SPDLOG_LEVEL"] = "vexa_launcher=loudest"
        log = self.run_chain("up-to-date", self.installed)
        self.assertEqual(log.count("SPDLOG_LEVEL"), 1, log)
        del self.env["SPDLOG_LEVEL"]
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertEqual(self.requested(before), [f"{e2e.BASE_PATH}/launcher-version.json",
                                                  f"{e2e.BASE_PATH}/version.json"])
        self.assertEqual((self.data / "state.json").read_bytes(), saved)
        self.assertNotIn("Created", log)

        # Without the server: the installed client is started.
        self.stop_server()
        log = self.run_chain("offline", self.installed)
        self.assertIn("WARN vexa_launcher: Cannot check launcher updates: Failed to fetch "
                      "launcher-version.json:", log)
        self.assertIn("WARN vexa_launcher: Cannot fetch version.json: Failed to fetch version.json:",
                      log)
        self.assertEqual(self.client_record(), self.expected_record())

    def test_install_location_without_its_record(self):
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        log = self.run_chain("record-missing", self.installed)
        self.assertEqual(log.count("INFO vexa_launcher: Shortcuts created/verified!\n"), 1, log)
        self.assertNotIn("Installed launcher", log)
        self.assert_shortcuts_lead_to_the_installed_copy()
        state = self.state()
        self.assertIs(state["installed"], True)
        self.assertEqual(state["installPath"], str(self.installed))
        self.assertEqual(self.client_record(), self.expected_record())

    def test_published_launcher_with_another_digest_is_swapped_in(self):
        newer = self.build + b"\0a newer launcher build\0"
        newer_url = e2e.publish_launcher(self.work, self.site, newer)
        self.assertNotEqual(newer_url, self.launcher_url)
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        log = self.run_chain("self-update", self.installed)

        # Downloaded, handed to the script, which replaced the file and started it again;
        # that launcher found its digest equal and did the run.
        self.assertEqual(self.installed.read_bytes(), newer)
        self.assertTrue(os.access(self.installed, os.X_OK))
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertEqual(self.requested(), [
            f"{e2e.BASE_PATH}/launcher-version.json", f"{e2e.BASE_PATH}/{newer_url}",
            f"{e2e.BASE_PATH}/launcher-version.json", f"{e2e.BASE_PATH}/version.json"] +
            [f"{e2e.BASE_PATH}/{c['url']}" for c in self.components])
        self.assertEqual(log.count("Shortcuts created/verified!"), 1, log)
        self.assertNotIn("WARN", log)
        self.assertNotIn("ERROR", log)
        # The log tells the hand-over: the newer build found and downloaded, the script
        # started; then the replaced build found itself up to date.
        url = f"https://localhost:{ARGS.port}{e2e.BASE_PATH}/{newer_url}"
        script = self.data / "temp" / "launcher_update.sh"
        self.assertEqual(log.count(
            f"INFO vexa_launcher: A newer launcher build is available: version 1.0.6, sha256 "
            f"{e2e.sha256(newer)}; downloading {url}\n"), 1, log)
        self.assertEqual(log.count(
            f"INFO vexa_launcher: Update script {script} started; exiting so that it can "
            f"replace {self.installed}\n"), 1, log)
        self.assertEqual(log.count(
            "INFO vexa_launcher: The launcher is up to date (published version 1.0.6)\n"), 1, log)
        # The download stays for the next one; the script deleted itself; nothing is
        # remembered of a hand-over that took effect.
        self.assertEqual(sorted(os.listdir(self.data / "temp")), ["launcher_update_tmp"])
        self.assertEqual((self.data / "temp" / "launcher_update_tmp").read_bytes(), newer)

    def test_launcher_download_failing_its_digest_is_only_logged(self):
        e2e.publish_launcher(self.work, self.site, b"the published build",
                             served=b"something else")
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        log = self.run_chain("launcher-digest", self.installed)
        self.assertIn("WARN vexa_launcher: Launcher download failed: SHA256 mismatch: expected "
                      f"{e2e.sha256(b'the published build')}, got {e2e.sha256(b'something else')}\n", log)
        self.assertEqual(self.installed.read_bytes(), self.build)
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertNotIn("ERROR", log)

    def test_swap_that_keeps_failing_is_tried_once_per_start(self):
        newer = self.build + b"\0a newer launcher build\0"
        newer_url = e2e.publish_launcher(self.work, self.site, newer)
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        # Another launcher process runs from the installed file, so the script cannot
        # overwrite it: started without a home folder, it shows its error and stays open.
        blocker_env = {k: v for k, v in self.env.items() if k != "HOME"}
        blocker = subprocess.Popen([str(self.installed)], env=blocker_env, cwd=self.home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: blocker.poll() is None and blocker.kill())
        blocker_window = self.wait_for_window(blocker)[0]

        log = self.run_chain("guard", self.installed)
        # One hand-over; the old build came back, saw the same digest published and went
        # on to the components instead of handing over again.
        self.assertIn("Text file busy", log)
        self.assertEqual(log.count(
            f"WARN vexa_launcher: Launcher update to {e2e.sha256(newer)} did not take effect; "
            "skipping it this start\n"), 1, log)
        self.assertEqual(self.requested().count(f"{e2e.BASE_PATH}/{newer_url}"), 1)
        self.assertEqual(self.installed.read_bytes(), self.build)
        self.assertEqual(self.client_record(), self.expected_record())
        self.assertFalse((self.data / "temp" / "launcher_update_attempt").exists())

        # Once the file is free, the next start tries again and the swap succeeds.
        subprocess.run([ARGS.close, blocker_window], env=self.env, check=True, timeout=30)
        blocker.wait(timeout=e2e.EXIT_SECONDS)
        before = len(self.server.requests)
        log = self.run_chain("guard-next-start", self.installed)
        self.assertEqual(self.installed.read_bytes(), newer)
        self.assertEqual(self.requested(before).count(f"{e2e.BASE_PATH}/{newer_url}"), 1)
        self.assertNotIn("WARN", log)
        self.assertEqual(self.client_record(), self.expected_record())

    def test_closing_the_window_during_a_download_exits_zero_and_keeps_the_state(self):
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        self.run_chain("before-close", self.installed)
        self.assertEqual(self.client_record(), self.expected_record())
        saved = (self.data / "state.json").read_bytes()

        # A new runtime whose download stops halfway and stays open: the launcher is in
        # the middle of it, its bar at half, when the user closes the window. (The
        # downloader reports progress per written batch of up to 1 MiB.)
        release = self.work / "release"
        with zipfile.ZipFile(release / "openjdk-21.zip", "w", zipfile.ZIP_STORED) as z:
            z.writestr("bin/java.exe", "#!/bin/sh\necho java 2\n")
            z.writestr("lib/modules", os.urandom(4 * 1024 * 1024))
        e2e.write_release(release, {"jre": "2.0"})
        jre = e2e.publish(self.work, self.site, "--force")[0]
        self.assertEqual((jre["id"], jre["version"]), ("jre", "2.0"))
        self.assertNotEqual(jre["url"], self.components[0]["url"])
        self.server.stall(f"{e2e.BASE_PATH}/{jre['url']}")
        launcher = self.start([str(self.installed)])
        self.name = "close-during-download"
        window = self.wait_for_window(launcher)[0]
        self.assertTrue(self.server.stalled.wait(e2e.WAIT_SECONDS), "the download did not begin")
        deadline = time.monotonic() + e2e.WAIT_SECONDS
        while True:
            self.screenshot_now("downloading")
            shot = e2e.Screenshot(self.artefacts / f"{self.name}-downloading.png",
                                         self.geometry(window))
            if shot.matches(e2e.BAR_FILL) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(e2e.BAR_FILL), "no download progress shown")
        self.assertIsNone(launcher.poll())

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        log = self.assert_exits_with_zero(launcher)
        self.assertNotIn("ERROR", log)
        self.assertEqual((self.data / "state.json").read_bytes(), saved)
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertFalse(self.record.exists())

    def test_five_launchers_at_once_download_each_component_once(self):
        self.serve()
        e2e.install_launcher(self.home, ARGS.launcher)
        launchers = [self.start([str(self.installed)]) for _ in range(5)]
        self.name = "five-at-once"
        logs = []
        deadline = time.monotonic() + e2e.RUN_SECONDS
        for launcher in launchers:
            try:
                output = launcher.communicate(timeout=max(1.0, deadline - time.monotonic()))[0]
            except subprocess.TimeoutExpired:
                self.fail("a launcher did not end:\n" + "\n".join(logs))
            logs.append(output.decode(errors="replace"))
            self.assertEqual(launcher.returncode, 0, logs[-1])
        everything = "\n".join(logs)
        self.assertNotIn("WARN", everything)
        self.assertNotIn("ERROR", everything)

        # One run did the installation; the others waited for it and found it done.
        downloads = [p for p in self.requested() if "/components/" in p]
        self.assertEqual(sorted(downloads),
                         sorted(f"{e2e.BASE_PATH}/{c['url']}" for c in self.components))
        self.assertEqual((self.home / "client-starts").read_text(), "started\n" * 5)
        self.assertEqual(self.client_record(), self.expected_record())
        state = self.state()
        self.assertEqual(state["appVersion"], "2026.12.1")
        self.assertEqual({k: v["sha256"] for k, v in state["components"].items()},
                         {c["id"]: c["sha256"] for c in self.components})
        self.assertEqual((self.data / "jre" / "lib" / "modules").read_text(), "modules" * 100)
        self.assertEqual((self.data / "java" / "electron-backend.jar").read_bytes(),
                         b"PK backend jar bytes" * 10)
        self.assertTrue(os.access(self.data / "app" / e2e.CLIENT_NAME, os.X_OK))
        self.assertEqual(os.listdir(self.data / "temp"), [])
        self.assertEqual(sorted(os.listdir(self.data)),
                         sorted(["app", "java", "jre", "launcher.lock", "launcher.log",
                                 "state.json", "temp"]))

    def test_first_install_without_network_keeps_the_error_open(self):
        launcher = self.start([str(e2e.install_launcher(self.home, ARGS.launcher))])
        self.name = "offline-first-install"
        window = self.wait_for_window(launcher)[0]
        deadline = time.monotonic() + 20
        shot = None
        while time.monotonic() < deadline:
            self.screenshot_now("error")
            shot = e2e.Screenshot(self.artefacts / f"{self.name}-error.png",
                                         self.geometry(window))
            if shot.matches(e2e.ERROR_RED):
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(e2e.ERROR_RED), "no error shown")
        # The run is over, but the window stays until the user closes it.
        time.sleep(1.0)
        self.assertIsNone(launcher.poll())
        self.assertEqual(len(self.top_level_windows(e2e.TITLE)), 1)
        self.assertFalse(self.record.exists())
        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        log = self.assert_exits_with_zero(launcher)
        self.assertIn("Cannot check launcher updates", log)
        self.assertIn("Cannot fetch version.json", log)
        self.assertFalse((self.data / "app").exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--publish", "--port", "--close", "--pki-script", "--artefacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    e2e.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
