#!/usr/bin/env python3
"""share-reference.py [--opener PROGRAM] [ITEM | --data TYPE=PATH]...

A second reference for bench/process-bench: the job of zarvo-share written as a plain
Python script, the way a user might script it. Each ITEM that names an existing file or
directory is a file, one that is an absolute URL is a link, anything else is text;
--data TYPE=PATH reads PATH ("-" for standard input) and, under a text type, makes it a
text, else stores a copy as <UUID>.<extension> in the share directory. Then it writes
the manifest, opens zarvo://share?manifest=<path> with the opener and prints the
summary. Exit status 0 handed off, 1 not, 2 bad input.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import uuid
from urllib.parse import quote

URL = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*:(?:[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=]|%[0-9A-Fa-f]{2})*\Z")
TEXT_TYPES = {"public.text", "public.plain-text", "public.utf8-plain-text"}
EXTENSIONS = {"public.png": "png", "public.jpeg": "jpeg", "com.adobe.pdf": "pdf"}


def fail(message, status=2):
    print(f"share-reference: {message}", file=sys.stderr)
    sys.exit(status)


def share_directory():
    data_home = os.environ.get("XDG_DATA_HOME", "")
    home = os.environ.get("HOME", "")
    if data_home.startswith("/"):
        base = data_home
    elif home.startswith("/"):
        base = os.path.join(home, ".local", "share")
    else:
        fail("no share directory: neither XDG_DATA_HOME nor HOME is an absolute path", 1)
    directory = os.path.join(base, "ZarvoShare")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    return directory


def utf8(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        fail(f"{text!r}: not valid UTF-8, which a share cannot carry")
    return text


def store(directory, type_identifier, source, manifest):
    if type_identifier in TEXT_TYPES:
        if source == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(source, "rb") as file:
                data = file.read()
        try:
            manifest["text"].append(data.decode("utf-8"))
        except UnicodeDecodeError:
            fail(f"{source}: not valid UTF-8 under a text type", 1)
        return
    name = f"{str(uuid.uuid4()).upper()}.{EXTENSIONS.get(type_identifier, 'dat')}"
    path = os.path.join(directory, name)
    with open(path, "xb", opener=lambda p, flags: os.open(p, flags, 0o600)) as out:
        if source == "-":
            shutil.copyfileobj(sys.stdin.buffer, out, 1 << 20)
        else:
            with open(source, "rb") as file:
                shutil.copyfileobj(file, out, 1 << 20)
    manifest["files"].append(path)


def main(argv):
    opener = "xdg-open"
    entries = []  # (None, ITEM) or (TYPE, PATH), in command-line order.
    i = 0
    while i < len(argv):
        argument = argv[i]
        if argument in ("--opener", "--data") and i + 1 < len(argv):
            if argument == "--opener":
                opener = argv[i + 1]
            else:
                type_identifier, equals, source = argv[i + 1].partition("=")
                if not type_identifier or not equals or not source:
                    fail(f"--data {argv[i + 1]}: expected TYPE=PATH")
                entries.append((type_identifier, source))
            i += 2
        else:
            entries.append((None, utf8(argument)))
            i += 1
    if not entries:
        print("Nothing was handed off: the items gave nothing to share.")
        return 1
    directory = share_directory()
    manifest = {"files": [], "text": [], "urls": [], "version": 1}
    for type_identifier, argument in entries:
        if type_identifier is not None:
            store(directory, type_identifier, argument, manifest)
        elif argument and os.path.exists(argument):
            manifest["files"].append(utf8(os.path.join(os.getcwd(), argument)))
        elif URL.match(argument):
            manifest["urls"].append(argument)
        else:
            manifest["text"].append(argument)

    path = os.path.join(directory, f"share-{str(uuid.uuid4()).upper()}.json")
    encoded = json.dumps(manifest, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    with open(path, "xb", opener=lambda p, flags: os.open(p, flags, 0o600)) as out:
        out.write(encoded)
    link = "zarvo://share?manifest=" + quote(path, safe="/")
    opened = subprocess.run([opener, link], stdin=subprocess.DEVNULL, stdout=sys.stderr).returncode == 0
    if not opened:
        print(f"Not handed off: no application opened {link}. The manifest stays at {path}")
        return 1

    def count(member, one, many):
        n = len(manifest[member])
        return f"{n} {one if n == 1 else many}"

    print(f"Handed off {count('files', 'file', 'files')}, {count('text', 'text', 'texts')} and "
          f"{count('urls', 'link', 'links')}: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
