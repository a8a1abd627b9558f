#!/usr/bin/env python3
"""The launcher window end to end, each case under its own Xvfb.

Run by CTest with the paths of the built programs:
  window_e2e.py --launcher <vexa-launcher-e2e> --port <its update server port>
                --show <window_show> --close <x11_close> --artefacts <folder for screenshots>

There is no window manager: the window is found with xwininfo, its hints read with
xprop, it is closed with a WM_DELETE_WINDOW ClientMessage (x11_close, as a window
manager's close button does) and clicked with xdotool. Screenshots of every state are
kept in the artefacts folder. Every wait is bounded.
"""

import argparse
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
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

ARGS = None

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
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


class LauncherWindow(WindowCase):
    def silent_update_server(self):
        """A listener on the update server's port that never answers, so the launcher
        stays busy checking for updates while the window is examined."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(ARGS.port)))
        listener.listen(8)
        self.addCleanup(listener.close)

    def test_one_fixed_size_window_that_closes_through_the_window_system(self):
        self.silent_update_server()
        launcher = self.start([install_launcher(self.home, ARGS.launcher)])
        windows = self.wait_for_window(launcher)
        self.assertEqual(len(windows), 1, f"windows titled {TITLE!r}: {windows}")
        window = windows[0]

        x, y, width, height = self.geometry(window)
        self.assertEqual((width, height), (400, 300))
        hints = self.x("xprop", "-id", window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 400 by 300", hints)
        self.assertIn("program specified maximum size: 400 by 300", hints)
        # Only the close button: the Motif hints allow moving and closing, nothing else.
        motif = self.x("xprop", "-id", window, "_MOTIF_WM_HINTS")
        self.assertIn("= 0x1, 0x24, 0x0, 0x0, 0x0", motif)
        wm_class = self.x("xprop", "-id", window, "WM_CLASS")
        self.assertIn(f'"{TITLE}", "{TITLE}"', wm_class)
        # The icon's first two cardinals are its width and height.
        icon = self.x("xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                      " $0 $1\n", "_NET_WM_ICON")
        self.assertEqual(icon.split(), ["_NET_WM_ICON", "256", "256"])

        shot = self.screenshot(window, "launcher")
        self.assertGreater(shot.logo_pixels(), 1000, "the logo is not drawn")
        self.assertFalse(shot.matches(ERROR_RED), "no error is expected before any work")

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        self.assert_exits_with_zero(launcher)

    def test_undetermined_home_shows_its_message_in_the_window_and_on_stderr(self):
        # Started from a shortcut there is no standard error to read: the window says it.
        env = {k: v for k, v in self.env.items() if k != "HOME"}
        launcher = subprocess.Popen([ARGS.launcher], env=env, cwd=self.home,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: launcher.poll() is None and launcher.kill())
        window = self.wait_for_window(launcher)[0]
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            shot = self.screenshot(window, "home_unset")
            if shot.matches(ERROR_RED) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(ERROR_RED), "the error is not shown, no spinner forever")
        self.assertIsNone(launcher.poll(), "the window stays until the user closes it")

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        try:
            stdout, stderr = launcher.communicate(timeout=EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the process did not end after its window was closed")
        self.assertEqual(launcher.returncode, 0)
        self.assertEqual(stderr.decode(), "Cannot determine home directory\n")
        self.assertIn("ERROR vexa_launcher: Cannot determine home directory\n", stdout.decode())

    def test_without_a_display_logs_the_ui_error_and_exits_with_zero(self):
        env = sandbox_environment(self.home, None)
        launcher = install_launcher(self.home, ARGS.launcher)
        result = subprocess.run([launcher], env=env, cwd=self.home, capture_output=True,
                                text=True, timeout=WAIT_SECONDS + EXIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"ERROR vexa_launcher: UI error: UI error: \S")


class StatusViews(WindowCase):
    def show(self, name, status, progress, error=None):
        command = [ARGS.show, status, str(progress)] + ([error] if error is not None else [])
        process = self.start(command)
        window = self.wait_for_window(process)[0]
        return process, window, self.screenshot(window, name)

    def test_progress_bar_fill_follows_the_fraction(self):
        # (progress, expected filled share of the bar or None for an empty bar)
        cases = [(0.456, 0.456), (1.7, 1.0), (0.0, None)]
        for progress, share in cases:
            with self.subTest(progress=progress):
                process, window, shot = self.show(f"progress_{progress}",
                                                  "Downloading Java Runtime (1/3)...", progress)
                fill = shot.matches(BAR_FILL)
                frame = shot.matches(BAR_FRAME, tolerance=4)
                if share is None:
                    self.assertFalse(fill)
                    self.assertTrue(frame, "the empty bar is not drawn")
                else:
                    # On the row through the bar, the fill ends at `share` of the bar.
                    row = max({y for _, y in fill}, key=lambda r: sum(1 for _, y in fill if y == r))
                    fill_x = [x for x, y in fill if y == row]
                    bar_x = fill_x + [x for x, y in frame if y == row]
                    measured = (max(fill_x) - min(bar_x) + 1) / (max(bar_x) - min(bar_x) + 1)
                    self.assertAlmostEqual(measured, share, delta=0.02)
                self.assertFalse(shot.matches(ERROR_RED))
                subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
                self.assert_exits_with_zero(process)

    def test_em_dash_in_a_status_text_has_a_glyph(self):
        # "Offline mode — launching cached version..." uses it; the built-in font has none.
        process, window, shot = self.show("em_dash", "\u2014", -1.0)
        white = shot.matches((255, 255, 255), tolerance=40)
        rows = sorted({y for _, y in white})
        bands = []  # runs of consecutive rows: logo mark, title, status line, spinner
        for y in rows:
            if bands and y == bands[-1][-1] + 1:
                bands[-1].append(y)
            else:
                bands.append([y])
        status = bands[-2]  # the spinner is the last white band, the footer is grey
        status_x = [x for x, y in white if y in status]
        self.assertLessEqual(len(status), 2, "a flat bar, not the fallback question mark")
        self.assertGreaterEqual(max(status_x) - min(status_x) + 1, 6)
        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        self.assert_exits_with_zero(process)

    def test_error_view_wraps_the_text_and_its_close_button_closes_the_window(self):
        short = ("Cannot download Java Runtime: Could not resolve host: "
                 "updates.zelvorant.example, and this text is long enough to wrap")
        # Far more than the window has room for: it is cut, and Close and the footer stay.
        long = ("Failed to download Java Runtime: " +
                " ".join(["Could not resolve host: updates.zelvorant.example"] * 8))[:400]
        self.assertEqual(len(long), 400)
        for name, error in (("error", short), ("error_400", long)):
            with self.subTest(error=name):
                process, window, shot = self.show(name, "Installing Backend...", 0.6, error)
                red = shot.matches(ERROR_RED, tolerance=10)
                self.assertTrue(red, "the error text is not drawn in red")
                red_rows = {y for _, y in red}
                self.assertGreater(max(red_rows) - min(red_rows), 20,
                                   "a long error wraps onto more lines")
                self.assertLess(max(x for x, _ in red), shot.width - 4, "the text wraps inside")
                self.assertFalse(shot.matches(BAR_FILL), "the progress is hidden under an error")

                # The logo has pixels of the button's colour too: look below the error only.
                button = [(x, y) for x, y in shot.matches(BUTTON, tolerance=6)
                          if y > max(red_rows)]
                self.assertGreater(len(button), 100, "no Close button below the error")
                top = min(y for _, y in button)
                bottom = max(y for _, y in button)
                self.assertGreaterEqual(bottom - top + 1, 17, "the whole button is drawn")
                self.assertLess(bottom, shot.height - 8, "the button stays inside the window")
                footer = [y for _, y in shot.matches(FOOTER_GREY, tolerance=8) if y > bottom]
                self.assertTrue(footer, "the footer stays visible below the button")
                self.assertLess(max(footer), shot.height - 4)

                cx = (min(x for x, _ in button) + max(x for x, _ in button)) // 2
                cy = (top + bottom) // 2
                self.assertAlmostEqual(cx, shot.width // 2, delta=3, msg="the button is centred")
                self.x("xdotool", "windowfocus", window)
                self.x("xdotool", "mousemove", "--window", window, str(cx), str(cy))
                time.sleep(0.2)  # lets a frame see the pointer over the button before the click
                self.x("xdotool", "click", "1")
                self.assert_exits_with_zero(process)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--port", "--show", "--close", "--artefacts"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
