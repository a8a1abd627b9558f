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
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import e2e_support as e2e  # noqa: E402  (Xvfb, window case, update server, release)

class LauncherWindow(e2e.WindowCase):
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
        launcher = self.start([e2e.install_launcher(self.home, ARGS.launcher)])
        windows = self.wait_for_window(launcher)
        self.assertEqual(len(windows), 1, f"windows titled {e2e.TITLE!r}: {windows}")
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
        self.assertIn(f'"{e2e.TITLE}", "{e2e.TITLE}"', wm_class)
        # The icon's first two cardinals are its width and height.
        icon = self.x("xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                      " $0 $1\n", "_NET_WM_ICON")
        self.assertEqual(icon.split(), ["_NET_WM_ICON", "256", "256"])

        shot = self.screenshot(window, "launcher")
        self.assertGreater(shot.logo_pixels(), 1000, "the logo is not drawn")
        self.assertFalse(shot.matches(e2e.ERROR_RED), "no error is expected before any work")

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        self.assert_exits_with_zero(launcher)

    def test_undetermined_home_shows_its_message_in_the_window_and_on_stderr(self):
        # Started from a shortcut there is no standard error to read: the window says it.
        env = {k: v for k, v in self.env.items() if k != "HOME"}
        launcher = subprocess.Popen([ARGS.launcher], env=env, cwd=self.home,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: launcher.poll() is None and launcher.kill())
        window = self.wait_for_window(launcher)[0]
        deadline = time.monotonic() + e2e.WAIT_SECONDS
        while True:
            shot = self.screenshot(window, "home_unset")
            if shot.matches(e2e.ERROR_RED) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertTrue(shot.matches(e2e.ERROR_RED), "the error is not shown, no spinner forever")
        self.assertIsNone(launcher.poll(), "the window stays until the user closes it")

        subprocess.run([ARGS.close, window], env=self.env, check=True, timeout=30)
        try:
            stdout, stderr = launcher.communicate(timeout=e2e.EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the process did not end after its window was closed")
        self.assertEqual(launcher.returncode, 0)
        self.assertEqual(stderr.decode(), "Cannot determine home directory\n")
        self.assertIn("ERROR vexa_launcher: Cannot determine home directory\n", stdout.decode())

    def test_without_a_display_logs_the_ui_error_and_exits_with_zero(self):
        env = e2e.sandbox_environment(self.home, None)
        launcher = e2e.install_launcher(self.home, ARGS.launcher)
        result = subprocess.run([launcher], env=env, cwd=self.home, capture_output=True,
                                text=True, timeout=e2e.WAIT_SECONDS + e2e.EXIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"ERROR vexa_launcher: UI error: (?!UI error)\S")


class StatusViews(e2e.WindowCase):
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
                fill = shot.matches(e2e.BAR_FILL)
                frame = shot.matches(e2e.BAR_FRAME, tolerance=4)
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
                self.assertFalse(shot.matches(e2e.ERROR_RED))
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
                red = shot.matches(e2e.ERROR_RED, tolerance=10)
                self.assertTrue(red, "the error text is not drawn in red")
                red_rows = {y for _, y in red}
                self.assertGreater(max(red_rows) - min(red_rows), 20,
                                   "a long error wraps onto more lines")
                self.assertLess(max(x for x, _ in red), shot.width - 4, "the text wraps inside")
                self.assertFalse(shot.matches(e2e.BAR_FILL), "the progress is hidden under an error")

                # The logo has pixels of the button's colour too: look below the error only.
                button = [(x, y) for x, y in shot.matches(e2e.BUTTON, tolerance=6)
                          if y > max(red_rows)]
                self.assertGreater(len(button), 100, "no Close button below the error")
                top = min(y for _, y in button)
                bottom = max(y for _, y in button)
                self.assertGreaterEqual(bottom - top + 1, 17, "the whole button is drawn")
                self.assertLess(bottom, shot.height - 8, "the button stays inside the window")
                footer = [y for _, y in shot.matches(e2e.FOOTER_GREY, tolerance=8) if y > bottom]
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
    e2e.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
