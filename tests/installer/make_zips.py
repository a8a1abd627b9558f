#!/usr/bin/env python3
"""Makes the ZIP archives the installer tests unpack, with real tools: python3's zipfile,
7zz (Debian's 7zip) and zstd. Names and bytes that zipfile refuses to write (a NUL in a
name, a CP437 name, a wrong CRC, a damaged directory, a Zstandard entry) are made by
writing a valid archive and patching its bytes.

Usage: make_zips.py <output folder>
"""
import os
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

# Duplicate names are written on purpose.
warnings.simplefilter("ignore")

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def payload(size, seed):
    # Compressible but not trivial bytes.
    data = bytearray()
    value = seed
    while len(data) < size:
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        data += b"line %d of the payload\n" % (value % 1000)
    return bytes(data[:size])


A_TXT = b"hello from a.txt\n"
B_BIN = payload(100_000, 7)


def write(name, entries, compression=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path(name), "w", compression=compression) as archive:
        for entry in entries:
            info, data = entry
            if isinstance(info, str):
                info = zipfile.ZipInfo(info)
                info.compress_type = compression
            archive.writestr(info, data)


def patch(name, old, new):
    data = open(path(name), "rb").read()
    assert data.count(old) >= 1, (name, old)
    open(path(name), "wb").write(data.replace(old, new))


def unix_entry(name, mode, compression=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    info.compress_type = compression
    return info


# Compression methods that zipfile writes.
for method_name, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                            ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
    write(method_name + ".zip", [("a.txt", A_TXT), ("dir/b.bin", B_BIN)], method)

# Methods that 7zz writes: XZ (95) and Deflate64 (9).
src = path("7z-src")
os.makedirs(os.path.join(src, "dir"), exist_ok=True)
open(os.path.join(src, "a.txt"), "wb").write(A_TXT)
open(os.path.join(src, "dir", "b.bin"), "wb").write(B_BIN)
for method_name, method in [("xz", "XZ"), ("deflate64", "Deflate64")]:
    subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, path(method_name + ".zip"), "a.txt",
                    "dir"], cwd=src, check=True, stdout=subprocess.DEVNULL)

# Zstandard (method 93): a stored entry whose data is replaced by a zstd frame.
frame = subprocess.run(["zstd", "-q", "-c"], input=B_BIN, check=True,
                       stdout=subprocess.PIPE).stdout
with zipfile.ZipFile(path("zstd.zip"), "w") as archive:
    archive.writestr("b.bin", frame)
raw = bytearray(open(path("zstd.zip"), "rb").read())
crc = zlib.crc32(B_BIN)
for signature, method_at, crc_at, usize_at in [(b"PK\x03\x04", 8, 14, 22),
                                               (b"PK\x01\x02", 10, 16, 24)]:
    at = raw.find(signature)
    struct.pack_into("<H", raw, at + method_at, 93)
    struct.pack_into("<I", raw, at + crc_at, crc)
    struct.pack_into("<I", raw, at + usize_at, len(B_BIN))
open(path("zstd.zip"), "wb").write(raw)

# Odd names; every entry's content is its own name.
ODD = ["../../evil.txt", "C:\\Windows\\a.txt", "/etc/a.txt", "sub/", "sub2\\",
       "nodir/f.txt", "\\\\server\\share\\unc.txt", "./dot/./x.txt"]
write("names.zip", [(n, n.encode()) for n in ODD])
# (Not "nul.zip": Windows opens the NUL device for that name.)
write("nul-in-name.zip", [("a.txt#junk", b"nul")])
patch("nul-in-name.zip", b"a.txt#junk", b"a.txt\x00junk")
write("cp437.zip", [("Q.txt", b"cp437")])
patch("cp437.zip", b"Q.txt", b"\x84.txt")  # 0x84 is "ä" in code page 437
write("utf8.zip", [("\u00c4\u2014\u0130.txt", b"utf8")])  # zipfile sets the UTF-8 flag
write("dotdot.zip", [("first.txt", b"1"), ("..", b"x")])
with zipfile.ZipFile(path("duplicate.zip"), "w") as archive:
    archive.writestr("same.txt", b"earlier")
    archive.writestr("same.txt", b"later")
write("empty.zip", [])
# The central directory lists the entries in the other order than their data lies.
write("reordered.zip", [("a.txt", b"A"), ("b.txt", b"BB")])
raw = open(path("reordered.zip"), "rb").read()
first = raw.find(b"PK\x01\x02")
second = raw.find(b"PK\x01\x02", first + 4)
end = raw.find(b"PK\x05\x06")
open(path("reordered.zip"), "wb").write(raw[:first] + raw[second:end] + raw[first:second] +
                                        raw[end:])



def swap_directory_records(name):
    """Lists the first two central-directory records the other way round."""
    raw = open(path(name), "rb").read()
    first = raw.find(b"PK\x01\x02")
    second = raw.find(b"PK\x01\x02", first + 4)
    third = raw.find(b"PK\x01\x02", second + 4)
    end = raw.find(b"PK\x05\x06")
    stop = third if third != -1 else end
    open(path(name), "wb").write(raw[:first] + raw[second:stop] + raw[first:second] + raw[stop:])


# The same name twice, the directory listing the copies the other way round than their
# data lies: the copy the directory lists last wins.
write("reordered-duplicate.zip", [("same.txt", b"listed last"), ("same.txt", b"listed first")])
swap_directory_records("reordered-duplicate.zip")
# The directory lists the file first and the entry below it second; their data lie the
# other way round.
write("reordered-blocked-parent.zip", [("a.txt/b.txt", b"below a file"), ("a.txt", b"file")])
swap_directory_records("reordered-blocked-parent.zip")



def set_local_offset(name, index, offset):
    """Points directory record number index at offset."""
    raw = bytearray(open(path(name), "rb").read())
    at = raw.find(b"PK\x01\x02")
    for _ in range(index):
        at = raw.find(b"PK\x01\x02", at + 4)
    struct.pack_into("<I", raw, at + 42, offset)
    open(path(name), "wb").write(raw)


# Two directory records for one local header, and one whose local header starts inside
# the one before it.
write("shared-header.zip", [("a.txt", A_TXT), ("b.txt", b"b")])
set_local_offset("shared-header.zip", 1, 0)
write("overlapping-header.zip", [("a.txt", A_TXT), ("b.txt", b"b")])
set_local_offset("overlapping-header.zip", 1, 10)


def set_method(name, entry_name, method, local=True, central=True):
    """Writes method into the local header and/or directory record of entry_name."""
    raw = bytearray(open(path(name), "rb").read())
    for signature, method_at, name_at, wanted in [(b"PK\x03\x04", 8, 30, local),
                                                  (b"PK\x01\x02", 10, 46, central)]:
        at = raw.find(signature)
        while at != -1:
            length = struct.unpack_from("<H", raw, at + (26 if name_at == 30 else 28))[0]
            if wanted and raw[at + name_at:at + name_at + length] == entry_name:
                struct.pack_into("<H", raw, at + method_at, method)
            at = raw.find(signature, at + 4)
    open(path(name), "wb").write(raw)


# Compression methods outside the accepted set. PPMd (98) written by 7zz after a Deflate
# entry; the others patched into a stored or deflated entry: a method only the directory
# record names (6, implode), one only the local header names (98), and 264, whose low
# byte is Deflate.
ppmd = path("ppmd-src")
os.makedirs(ppmd, exist_ok=True)
open(os.path.join(ppmd, "a.txt"), "wb").write(A_TXT)
open(os.path.join(ppmd, "b.bin"), "wb").write(B_BIN)
subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate", path("ppmd.zip"), "a.txt"], cwd=ppmd,
               check=True, stdout=subprocess.DEVNULL)
subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", path("ppmd.zip"), "b.bin"], cwd=ppmd,
               check=True, stdout=subprocess.DEVNULL)
write("method-in-directory.zip", [("a.txt", A_TXT), ("b.txt", b"b")])
set_method("method-in-directory.zip", b"b.txt", 6, local=False)
write("method-in-local-header.zip", [("a.txt", A_TXT), ("b.txt", b"b")])
set_method("method-in-local-header.zip", b"b.txt", 98, central=False)
write("method-264.zip", [("a.txt", A_TXT), ("b.txt", B_BIN)], zipfile.ZIP_DEFLATED)
set_method("method-264.zip", b"b.txt", 264)

# A file where a later entry needs a folder.
write("blocked-parent.zip", [("a.txt", b"file"), ("a.txt/b.txt", b"below a file")])
write("blocked-folder.zip", [("a.txt", b"file"), ("a.txt/", b"")])
write("symlink.zip", [(unix_entry("link", 0o120777), b"../outside/target")])
write("modes.zip", [(unix_entry("run.sh", 0o100755), b"#!/bin/sh\n"),
                    (unix_entry("ro.txt", 0o100444), b"ro"),
                    (unix_entry("ro.txt", 0o100644), b"again"),  # later entry wins
                    (unix_entry("locked/", 0o40555), b""),
                    (unix_entry("locked/in.txt", 0o100640), b"in"),
                    (unix_entry("suid", 0o104755), b"s"),
                    ("plain.txt", b"no mode")])

# An encrypted entry after a good one (ZipCrypto, written by 7zz).
enc = path("enc-src")
os.makedirs(enc, exist_ok=True)
open(os.path.join(enc, "good.txt"), "wb").write(b"good")
open(os.path.join(enc, "secret.txt"), "wb").write(b"secret")
subprocess.run(["7zz", "a", "-tzip", path("encrypted.zip"), "good.txt"], cwd=enc, check=True,
               stdout=subprocess.DEVNULL)
subprocess.run(["7zz", "a", "-tzip", "-pSecret", path("encrypted.zip"), "secret.txt"], cwd=enc,
               check=True, stdout=subprocess.DEVNULL)
# The same with AES (method 99 in both headers).
subprocess.run(["7zz", "a", "-tzip", path("aes.zip"), "good.txt"], cwd=enc, check=True,
               stdout=subprocess.DEVNULL)
subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-pSecret", path("aes.zip"), "secret.txt"],
               cwd=enc, check=True, stdout=subprocess.DEVNULL)

# A wrong CRC-32 in both headers: the data is delivered, then the check fails.
write("badcrc.zip", [("first.txt", b"first"), ("bad.txt", A_TXT)])
good_crc = struct.pack("<I", zlib.crc32(A_TXT))
patch("badcrc.zip", good_crc, struct.pack("<I", zlib.crc32(A_TXT) ^ 0x5A5A5A5A))

# Damage: the file cut in half; the directory record's signature broken (the library
# then sees no entries at all and reports no error).
data = open(path("deflate.zip"), "rb").read()
open(path("truncated.zip"), "wb").write(data[: len(data) // 2])
write("damaged-directory.zip", [("a.txt", A_TXT)])
patch("damaged-directory.zip", b"PK\x01\x02", b"PK\x01\x09")

# A ZIP64 end record (written by zipfile only for huge archives): the regular end record's
# fields are saturated and a ZIP64 record with its locator goes before it.
base = open(path("stored.zip"), "rb").read()
eocd_at = base.rfind(b"PK\x05\x06")
_, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, comment = struct.unpack(
    "<4sHHHHIIH", base[eocd_at:eocd_at + 22])
record = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, n_disk, n_total, cd_size,
                     cd_offset)
locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, eocd_at, 1)
end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(path("zip64.zip"), "wb").write(base[:eocd_at] + record + locator + end)

# Local header offsets kept in ZIP64 extended information fields, as writers store them
# beyond 4 GiB: every directory record's offset becomes 0xFFFFFFFF plus a ZIP64 field.
records = b""
at = cd_offset
for _ in range(n_total):
    fixed = bytearray(base[at:at + 46])
    name_len, extra_len, comment_len = struct.unpack("<HHH", fixed[28:34])
    rest = base[at + 46:at + 46 + name_len + extra_len + comment_len]
    offset = struct.unpack("<I", fixed[42:46])[0]
    zip64 = struct.pack("<HHQ", 1, 8, offset)
    struct.pack_into("<H", fixed, 30, extra_len + len(zip64))
    struct.pack_into("<I", fixed, 42, 0xFFFFFFFF)
    records += bytes(fixed) + rest[:name_len] + rest[name_len:name_len + extra_len] + zip64 + \
        rest[name_len + extra_len:]
    at += 46 + name_len + extra_len + comment_len
end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, n_disk, n_total, len(records), cd_offset, 0)
open(path("zip64-offsets.zip"), "wb").write(base[:cd_offset] + records + end)

# Data before the archive (a self-extracting stub): offsets are corrected.
open(path("prefixed.zip"), "wb").write(b"#!stub\n" * 100 + base)

# Names that pick the format by their lower-cased ending.
open(path("jre.ZIP"), "wb").write(base)
for name in ["x.tar", "x.gz", "x.tar.bz2", "x.zip.txt"]:
    open(path(name), "wb").write(base)

# Names that mean a drive, a stream or a device to Windows; each entry holds its own name.
WINDOWS_NAMES = ["sub/D:evil.txt", "x/C:/y.txt", "CON", "aux.txt", "trail. ",
                 "file.txt:stream", "a*b?.txt", "com1/inner.txt", "dir. /f.txt"]
write("windows-names.zip", [(n, n.encode()) for n in WINDOWS_NAMES])
