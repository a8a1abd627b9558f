#!/usr/bin/env python3
"""download_file against curl over loopback HTTPS (nginx, TLS 1.3).

Serves one file of --size MiB (default 1024) from a throw-away nginx with its own
certificate, then times, alternating, --runs times each:
  curl       curl -s -o f URL
  curl+dgst  curl -s -o f URL && openssl dgst -sha256 f   (download, then a second pass)
  vexa       download_one URL f SHA256                     (hash while downloading)
and prints, per tool, the median wall time and its ratio to plain curl's, the median of
the ratios within each round (neighbouring runs share the machine's mood, so this one
shakes less on a shared host), the median CPU time of the client and of nginx, and
download_one's peak RSS.
Everything lives in one temporary folder that is removed at the end.
"""

import argparse
import hashlib
import os
import resource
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
    """Wall seconds, CPU seconds (user + system) and what the child printed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    child = subprocess.run(command, env=env, capture_output=True)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if child.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(command), child.stderr.decode()))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return elapsed, cpu, child.stdout.decode()


def nginx_cpu(master):
    """CPU seconds (user + system) used so far by nginx's worker processes."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for task in os.listdir("/proc/%d/task" % master):
        with open("/proc/%d/task/%s/children" % (master, task)) as children:
            for pid in children.read().split():
                with open("/proc/%s/stat" % pid) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
    return total / ticks


def peak_kib(output):
    """The VmHWM line that download_one prints, in KiB."""
    for line in output.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


NGINX_CONF = """
user root;
daemon off;
worker_processes 1;
pid {w}/nginx.pid;
error_log {w}/error.log;
events {{ worker_connections 64; }}
http {{
    {logging}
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
        {site}
    }}
}}
"""


def start_nginx(work, port, logging, site):
    """nginx over TLS 1.3 on 127.0.0.1:port with the test PKI in work/pki, its files in
    work; logging goes into the http block, site (what is served) into the server block.
    Returns once the port answers."""
    work = str(work)
    with open(os.path.join(work, "nginx.conf"), "w") as conf:
        conf.write(NGINX_CONF.format(w=work, port=port, logging=logging, site=site))
    nginx = subprocess.Popen(["nginx", "-p", work, "-c", os.path.join(work, "nginx.conf")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return nginx
        except OSError:
            if nginx.poll() is not None:
                break
            time.sleep(0.05)
    with open(os.path.join(work, "error.log")) as log:
        sys.exit("nginx did not come up on port %d: %s" % (port, log.read()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", help="the download_one executable")
    parser.add_argument("--size", type=int, default=1024, help="file size in MiB")
    parser.add_argument("--runs", type=int, default=7)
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
        nginx = start_nginx(work, port, "access_log off;", "root {w}/www;".format(w=work))

        url = "https://localhost:%d/file.bin" % port
        ca = os.path.join(work, "pki", "ca.pem")
        target = os.path.join(work, "download.bin")
        env = dict(os.environ, SSL_CERT_FILE=ca)
        for name in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        env["NO_PROXY"] = "*"

        curl = ["curl", "-s", "--noproxy", "*", "--cacert", ca, "-o", target, url]
        names = ("curl", "curl+dgst", "vexa")
        wall = {name: [] for name in names}
        cpu = {name: [] for name in names}
        server = {name: [] for name in names}
        rss = 0

        def timed(name, commands):
            nonlocal rss
            served = nginx_cpu(nginx.pid)
            total_wall = total_cpu = 0.0
            for command in commands:
                elapsed, used, output = run(command, env)
                total_wall += elapsed
                total_cpu += used
                if command[0] == args.program:
                    rss = max(rss, peak_kib(output))
            wall[name].append(total_wall)
            cpu[name].append(total_cpu)
            server[name].append(nginx_cpu(nginx.pid) - served)
            os.remove(target)

        for _ in range(args.runs):
            timed("curl", [curl])
            timed("curl+dgst", [curl, ["openssl", "dgst", "-sha256", target]])
            timed("vexa", [[args.program, url, target, sha]])

        base = statistics.median(wall["curl"])
        print("download of %d MiB over loopback HTTPS (nginx, TLS 1.3), median of %d runs"
              % (args.size, args.runs))
        print("  %-10s %8s %10s %8s %11s %11s %10s" %
              ("", "wall", "", "x curl", "per round", "client CPU", "nginx CPU"))
        for name in names:
            median = statistics.median(wall[name])
            per_round = statistics.median(t / c for t, c in zip(wall[name], wall["curl"]))
            print("  %-10s %6.3f s %5.0f MB/s %7.2fx %10.2fx %9.3f s %8.3f s" %
                  (name, median, args.size * 1.048576 / median, median / base, per_round,
                   statistics.median(cpu[name]), statistics.median(server[name])))
        print("  peak RSS of download_one: %.1f MiB" % (rss / 1024))
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
