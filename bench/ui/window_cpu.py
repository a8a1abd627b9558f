#!/usr/bin/env python3
"""What the launcher window costs while it only shows a status, under Xvfb.

  window_cpu.py --show <window_show> [--seconds 5] [--rounds 3]

Runs the real window (window_show: run_window with a fixed status) under a private Xvfb
in two views: the error view, where nothing moves, and the busy view with its turning
spinner. After the window is on screen and has settled, the CPU time (user + system, all
threads) of the window process is read from /proc/<pid>/stat over a few seconds and
printed as a share of one core, the median of a few rounds, beside the targets. The X
server's own share is printed for reference; it is the cost of putting frames on screen.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The Xvfb helper and the sandboxed environment of the window's end-to-end tests.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import e2e_support  # noqa: E402

CASES = [
    # (name, window_show arguments, target in % of a core)
    ("error view (static)",
     ["Installing Backend...", "0.6",
      "Failed to download Backend: Download returned HTTP 404 Not Found"], 1.0),
    ("spinner view", ["Checking for updates...", "-1"], 6.0),
]
SETTLE_SECONDS = 1.0


def cpu_seconds(pid):
    """User + system time of every thread of the process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line; fields[0] is field 3 (state).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window_is_viewable(env):
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                          text=True, timeout=30).stdout
    for line in tree.splitlines():
        if f'"{e2e_support.TITLE}":' in line:
            window = line.split()[0]
            info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True,
                                  text=True, timeout=30).stdout
            return "IsViewable" in info
    return False


def measure(show, arguments, seconds, home):
    """(window process, Xvfb) shares of one core in percent over `seconds`."""
    xvfb = e2e_support.Xvfb()
    try:
        env = e2e_support.sandbox_environment(home, xvfb.display)
        process = subprocess.Popen([os.path.abspath(show)] + arguments, env=env, cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + e2e_support.WAIT_SECONDS
            while not window_is_viewable(env):
                if process.poll() is not None or time.monotonic() > deadline:
                    sys.exit(f"failed: the window did not appear ({' '.join(arguments)})")
                time.sleep(0.1)
            time.sleep(SETTLE_SECONDS)
            start = time.monotonic()
            window_start = cpu_seconds(process.pid)
            xvfb_start = cpu_seconds(xvfb.process.pid)
            time.sleep(seconds)
            elapsed = time.monotonic() - start
            window = cpu_seconds(process.pid) - window_start
            server = cpu_seconds(xvfb.process.pid) - xvfb_start
            return 100.0 * window / elapsed, 100.0 * server / elapsed
        finally:
            process.kill()
            process.wait()
    finally:
        xvfb.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show", required=True)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    home = Path(os.environ.get("TMPDIR", "/tmp")) / f"vexa-window-bench-{os.getpid()}"
    home.mkdir(parents=True, exist_ok=True)
    try:
        print(f"launcher window under Xvfb: CPU of the window process in % of one core, "
              f"median of {args.rounds} rounds of {args.seconds:g} s", flush=True)
        for name, arguments, target in CASES:
            rounds = [measure(args.show, arguments, args.seconds, home)
                      for _ in range(args.rounds)]
            window = statistics.median(r[0] for r in rounds)
            server = statistics.median(r[1] for r in rounds)
            verdict = "ok" if window <= target else "OVER TARGET"
            print(f"  {name:<22} {window:5.2f} %   (target <= {target:g} %: {verdict})"
                  f"   Xvfb {server:5.2f} %", flush=True)
    finally:
        for path in sorted(home.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        home.rmdir()


if __name__ == "__main__":
    main()
