#!/usr/bin/env python3
"""download_file against curl over loopback HTTPS (nginx, TLS 1.3).

Serves one file of --size MiB (default 1024) from a throw-away nginx with its own
certificate, then times, alternating, --runs times each:
  curl       curl -s -o f URL
  curl+dgst  curl -s -o f URL && openssl dgst -sha256 f   (download, then a second pass)
  vexa       download_one URL f SHA256                     (hash while downloading)
and prints the medians, the ratios to plain curl and download_one's peak RSS.
Everything lives in one temporary folder that is removed at the end.
"""

import argparse
import hashlib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PKI_SCRIPT = os.path.join(HERE, "..", "..", "tests", "support", "make-test-pki")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command, env=None):
    """Wall seconds and what the child printed."""
    start = time.perf_counter()
    child = subprocess.run(command, env=env, capture_output=True)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(command), child.stderr.decode()))
    return elapsed, child.stdout.decode()


def peak_kib(output):
    """The VmHWM line that download_one prints, in KiB."""
    for line in output.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", help="the download_one executable")
    parser.add_argument("--size", type=int, default=1024, help="file size in MiB")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vexa-bench-download-")
    nginx = None
    try:
        subprocess.run(["sh", PKI_SCRIPT, os.path.join(work, "pki")], check=True)
        www = os.path.join(work, "www")
        os.mkdir(www)
        digest = hashlib.sha256()
        chunk = os.urandom(1 << 20)
        with open(os.path.join(www, "file.bin"), "wb") as out:
            for i in range(args.size):
                block = bytes([i & 0xFF]) + chunk[1:]
                digest.update(block)
                out.write(block)
        sha = digest.hexdigest()

        port = free_port()
        with open(os.path.join(work, "nginx.conf"), "w") as conf:
            conf.write("""
user root;
daemon off;
worker_processes 1;
pid {w}/nginx.pid;
error_log {w}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    sendfile on;
    client_body_temp_path {w}/tmp-body;
    proxy_temp_path {w}/tmp-proxy;
    fastcgi_temp_path {w}/tmp-fastcgi;
    uwsgi_temp_path {w}/tmp-uwsgi;
    scgi_temp_path {w}/tmp-scgi;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {w}/pki/server.pem;
        ssl_certificate_key {w}/pki/server.key;
        ssl_protocols TLSv1.3;
        root {w}/www;
    }}
}}
""".format(w=work, port=port))
        nginx = subprocess.Popen(["nginx", "-p", work, "-c", os.path.join(work, "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

        url = "https://localhost:%d/file.bin" % port
        ca = os.path.join(work, "pki", "ca.pem")
        target = os.path.join(work, "download.bin")
        env = dict(os.environ, SSL_CERT_FILE=ca)
        for name in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env["NO_PROXY"] = "*"

        curl = ["curl", "-s", "--noproxy", "*", "--cacert", ca, "-o", target, url]
        results = {"curl": [], "curl+dgst": [], "vexa": []}
        rss = 0
        for _ in range(args.runs):
            elapsed, _ = run(curl, env)
            results["curl"].append(elapsed)
            os.remove(target)

            first, _ = run(curl, env)
            second, _ = run(["openssl", "dgst", "-sha256", target], env)
            results["curl+dgst"].append(first + second)
            os.remove(target)

            elapsed, output = run([args.program, url, target, sha], env)
            results["vexa"].append(elapsed)
            rss = max(rss, peak_kib(output))
            os.remove(target)

        base = statistics.median(results["curl"])
        print("download of %d MiB over loopback HTTPS (nginx, TLS 1.3), median of %d runs"
              % (args.size, args.runs))
        for name, times in results.items():
            median = statistics.median(times)
            print("  %-10s %7.3f s  %7.1f MB/s  %.2fx plain curl" %
                  (name, median, args.size * 1.048576 / median, median / base))
        print("  peak RSS of download_one: %.1f MiB" % (rss / 1024))
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
