#!/usr/bin/env python3
"""Makes the demo release folder: a runtime ZIP, a backend jar and an application
tar.gz whose executable records what the launcher handed to it, plus release.json.

Usage: make_release.py RELEASE_FOLDER RECORD_FILE [WINDOWS_CLIENT]
RECORD_FILE is where the demo client writes the environment it received. With
WINDOWS_CLIENT (a Windows program that writes the same record to the file named by
VEXA_CLIENT_RECORD) the application holds that program instead of a shell script.
"""

import io
import json
import shlex
import sys
import tarfile
import zipfile
from pathlib import Path

JAVA_STUB = """#!/bin/sh
# Stand-in for the Java runtime of the demo release.
echo "demo Java runtime: $*"
"""

CLIENT_TEMPLATE = """#!/bin/sh
# Stand-in for ZELVORANT VEXA Client: records the three variables the launcher gave it,
# checks the files they name, and shows them when a display is there.
record={record}
{{
    echo "VEXA_HOME=$VEXA_HOME"
    echo "VEXA_JRE_PATH=$VEXA_JRE_PATH"
    echo "VEXA_JAR_PATH=$VEXA_JAR_PATH"
    for f in "$VEXA_JRE_PATH" "$VEXA_JAR_PATH"; do
        if [ -f "$f" ]; then echo "present: $f"; else echo "MISSING: $f"; fi
    done
}} >"$record.tmp" && mv "$record.tmp" "$record"
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null 2>&1; then
    {{ echo "ZELVORANT VEXA Client (demo stand-in) started with:"; cat "$record"; }} |
        xmessage -timeout 2 -geometry +10+320 -file - >/dev/null 2>&1 &
fi
"""

RELEASE = {
    "version": "2026.12.1",
    "releaseDate": "2026-12-17",
    "releaseNotes": "Demo release made by scripts/demo.",
    "platform": "win-x64",
    "components": [
        {"id": "jre", "version": "21.0.2", "file": "jre-21.0.2.zip",
         "type": "archive", "destination": "jre"},
        {"id": "backend", "version": "3.4.0", "file": "electron-backend.jar",
         "type": "file", "destination": "java/electron-backend.jar"},
        {"id": "app", "version": "1.4.2", "file": "vexa-client-1.4.2.tar.gz",
         "type": "archive", "destination": "app"},
    ],
}


def zip_entry(archive, name, text, mode):
    info = zipfile.ZipInfo(name, date_time=(2026, 12, 17, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix: the high 16 bits of external_attr are the mode
    info.external_attr = (0o100000 | mode) << 16
    archive.writestr(info, text)


def tar_entry(archive, name, text, mode):
    data = text if isinstance(text, bytes) else text.encode()
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    info.mtime = 1797465600
    archive.addfile(info, io.BytesIO(data))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder = Path(sys.argv[1])
    record = Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)

    # The runtime is unpacked into <data>/jre, so its entries start below that folder.
    with zipfile.ZipFile(folder / "jre-21.0.2.zip", "w") as archive:
        zip_entry(archive, "bin/java.exe", JAVA_STUB, 0o755)
        zip_entry(archive, "release", 'JAVA_VERSION="21.0.2"\n', 0o644)

    with zipfile.ZipFile(folder / "electron-backend.jar", "w") as archive:
        zip_entry(archive, "META-INF/MANIFEST.MF",
                  "Manifest-Version: 1.0\nMain-Class: demo.Backend\n", 0o644)

    if len(sys.argv) == 4:
        client = Path(sys.argv[3]).read_bytes()
    else:
        client = CLIENT_TEMPLATE.format(record=shlex.quote(str(record)))
    with tarfile.open(folder / "vexa-client-1.4.2.tar.gz", "w:gz",
                      format=tarfile.PAX_FORMAT) as archive:
        tar_entry(archive, "ZELVORANT VEXA Client.exe", client, 0o755)
        tar_entry(archive, "resources/app.txt", "demo application resources\n", 0o644)

    (folder / "release.json").write_text(json.dumps(RELEASE, indent=2) + "\n")


if __name__ == "__main__":
    main()
