#!/bin/sh
# Makes the tar.gz archives the installer tests unpack, with real tools: GNU tar, bsdtar
# (libarchive-tools), gzip and python3's tarfile (for names the archivers refuse to write:
# "..", absolute paths, links that lead out).
# Usage: make_tars.sh <output folder> <folder outside every target>
set -eu
out=$1
outside=$2
mkdir -p "$out"
src="$out/tar-src"
rm -rf "$src"
mkdir -p "$src/tree/dir/deep" "$src/second"
printf 'hello from a.txt\n' > "$src/tree/a.txt"
printf '#!/bin/sh\necho run\n' > "$src/tree/dir/run.sh"
chmod 0755 "$src/tree/dir/run.sh"
printf 'read only\n' > "$src/tree/ro.txt"
chmod 0444 "$src/tree/ro.txt"
printf 'deep\n' > "$src/tree/dir/deep/f.txt"
ln -s dir/run.sh "$src/tree/link"
ln "$src/tree/a.txt" "$src/tree/hard"
chmod 0750 "$src/tree/dir/deep"
touch -h -d @1000000000 "$src/tree/a.txt" "$src/tree/dir/deep/f.txt" "$src/tree/dir/deep" \
    "$src/tree/link"
printf 'second\n' > "$src/second/second.txt"

(cd "$src/tree" && tar -czf "$out/gnu.tar.gz" --owner=0 --group=0 a.txt dir ro.txt link hard)
(cd "$src/tree" && bsdtar -czf "$out/bsd.tgz" a.txt dir ro.txt link hard)
cp "$out/gnu.tar.gz" "$out/app.Tar.Gz"

# Two gzip members, each with a whole tar stream: the tar stream ends with the first one.
(cd "$src/second" && tar -czf "$out/second-member.tar.gz" second.txt)
cat "$out/gnu.tar.gz" "$out/second-member.tar.gz" > "$out/two-members.tar.gz"
# One tar stream in three gzip members (the middle one empty), cut after the first
# entry (a.txt: a 512-byte header and one 512-byte block of data).
(cd "$src/tree" && tar -cf "$src/tree.tar" --owner=0 --group=0 a.txt dir ro.txt link hard)
head -c 1024 "$src/tree.tar" | gzip -n > "$src/part1.gz"
printf '' | gzip -n > "$src/part2.gz"
tail -c +1025 "$src/tree.tar" | gzip -n > "$src/part3.gz"
cat "$src/part1.gz" "$src/part2.gz" "$src/part3.gz" > "$out/split-members.tar.gz"
# After the last member: zero padding (gzip ignores it), garbage, zeros and then garbage,
# the start of a member that breaks off.
{ cat "$out/gnu.tar.gz"; head -c 1000 /dev/zero; } > "$out/zero-padded.tar.gz"
{ cat "$out/gnu.tar.gz"; printf 'garbage\n'; } > "$out/trailing-garbage.tar.gz"
{ cat "$out/gnu.tar.gz"; head -c 100 /dev/zero; printf 'x'; } > "$out/garbage-after-zeros.tar.gz"
{ cat "$out/gnu.tar.gz"; head -c 12 "$out/second-member.tar.gz"; } > "$out/cut-member.tar.gz"

# A plain tar under a tar.gz name, and a gzip stream damaged part way.
(cd "$src/tree" && tar -cf "$out/plain.tar.gz" a.txt)
head -c 20000 /dev/urandom > "$src/noise.bin"
(cd "$src" && tar -czf "$out/noise.tar.gz" tree/a.txt noise.bin)
python3 - "$out/noise.tar.gz" "$out/damaged.tar.gz" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
middle = len(data) * 3 // 4
data[middle:middle + 64] = bytes(64)
open(sys.argv[2], "wb").write(data)
PY
# The gzip trailer's CRC-32 does not match the data.
python3 - "$out/gnu.tar.gz" "$out/badcrc.tar.gz" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[-8] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY

python3 - "$out" "$outside" <<'PY'
import io, os, sys, tarfile
out, outside = sys.argv[1], sys.argv[2]

def archive(name, members):
    with tarfile.open(os.path.join(out, name), "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for info, data in members:
            if data is not None:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)

def regular(name, data):
    info = tarfile.TarInfo(name)
    info.mode = 0o644
    return info, data

def link(name, kind, target):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    return info, None

archive("dotdot.tar.gz", [regular("../x", b"x"), regular("a/../../y", b"y"),
                          regular("kept.txt", b"kept")])
archive("absolute.tar.gz", [regular("/abs/f", b"abs"), regular("./dot/./g", b"g")])
archive("escape-symlink.tar.gz", [link("link", tarfile.SYMTYPE, outside),
                                  regular("link/evil", b"evil")])
archive("escape-hardlink.tar.gz", [regular("before.txt", b"before"),
                                   link("passwd", tarfile.LNKTYPE, "/etc/passwd")])
archive("hardlink-dotdot.tar.gz", [link("h", tarfile.LNKTYPE, "../../outside-file")])
archive("inside-links.tar.gz", [regular("dir/file", b"file"),
                                link("abs-link", tarfile.SYMTYPE, "/etc/passwd"),
                                link("hard", tarfile.LNKTYPE, "dir/file"),
                                link("rel-link", tarfile.SYMTYPE, "dir/file")])
def folder(name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = 0o700
    info.mtime = 1000000000
    return info, None

# A link that stays inside the target may be written through.
archive("inside-link-dir.tar.gz", [folder("real"), link("via", tarfile.SYMTYPE, "real"),
                                   regular("via/f.txt", b"through")])
# A folder entry over a link to the outside would change the outside folder.
archive("escape-folder-entry.tar.gz", [link("out", tarfile.SYMTYPE, outside), folder("out")])
# A chain of links: the first stays inside, the second leads out.
archive("escape-chain.tar.gz", [link("b", tarfile.SYMTYPE, outside),
                                link("a", tarfile.SYMTYPE, "b"), regular("a/evil", b"evil")])
device = tarfile.TarInfo("device")
device.type = tarfile.CHRTYPE
device.devmajor, device.devminor = 1, 3
fifo = tarfile.TarInfo("fifo")
fifo.type = tarfile.FIFOTYPE
archive("special.tar.gz", [(device, None), (fifo, None), regular("after.txt", b"after")])
# Names that mean a drive, a stream or a device to Windows; each entry holds its own name.
archive("windows-names.tar.gz",
        [regular(n, n.encode()) for n in ["sub/D:evil.txt", "x/C:/y.txt", "CON", "aux.txt",
                                          "trail. ", "file.txt:stream", "a*b?.txt",
                                          "com1/inner.txt", "dir. /f.txt"]])
PY
