#!/usr/bin/env python3
"""Compiles the plug-in's Windows code paths with MinGW-w64, syntax only, so that a branch that no
Linux build compiles cannot rot unseen: every source under src/ that has a branch for Windows
(_WIN32, JUCE_WINDOWS, _MSC_VER) or for Linux alone (JUCE_LINUX, JUCE_BSD, __linux__), and the
product-folder code, each with the flags that the Linux build gives it (taken from
compile_commands.json), the Linux-only ones left out.

  mingw-syntax-check.py <build folder with compile_commands.json> <source folder> [--all]

--all checks every source under src/ that the build compiles instead (slower; by hand).

Exits 77 (skipped) when no MinGW-w64 C++ compiler is installed (Debian: g++-mingw-w64-x86-64-posix).
Nothing is linked: JUCE's headers are compiled for Windows, its module sources are not."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
ALWAYS = ["src/state/ProductFolder.cpp"]
# A branch for Windows, or one for Linux alone (whose other side is what Windows compiles).
PLATFORM_BRANCH = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|JUCE_WINDOWS|_MSC_VER|JUCE_LINUX|JUCE_BSD|__linux__)\b", re.M)


def windows_command(command, source):
    """The Linux command line for `source` as a MinGW syntax check."""
    words = shlex.split(command)[1:]
    kept, i = [], 0
    while i < len(words):
        word = words[i]
        if word in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if word in ("-c", "-MD", "-MMD", "-fPIC", "-pthread", source) or word == "-DLINUX=1":
            pass
        elif word.startswith(("-march=", "-mtune=", "-fsanitize", "-fcf-protection")):
            pass
        else:
            kept.append(word)
        i += 1
    return kept + ["-fsyntax-only", source]


def main():
    every = "--all" in sys.argv[3:]
    if len(sys.argv) - int(every) != 3:
        print(__doc__)
        return 2
    build, root = (os.path.realpath(a) for a in sys.argv[1:3])
    compiler = next((c for c in ("x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-g++") if shutil.which(c)), None)
    if compiler is None:
        print("SKIPPED: no MinGW-w64 C++ compiler (apt-get install g++-mingw-w64-x86-64-posix)")
        return SKIP

    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = {}
        for entry in json.load(f):
            path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            commands.setdefault(path, entry)

    sources = []
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if every and path in commands:
                sources.append(path)
            elif name.endswith((".cpp", ".h")):
                with open(path, encoding="utf-8", errors="replace") as f:
                    if PLATFORM_BRANCH.search(f.read()):
                        sources.append(path)
    sources += [os.path.join(root, p) for p in ALWAYS]

    # A header with a Windows branch is checked through the sources of the build that include it.
    checked, missing = [], []
    for path in sorted(set(sources)):
        if path.endswith(".cpp"):
            (checked if path in commands else missing).append(path)
        else:
            stem = os.path.splitext(path)[0] + ".cpp"
            if stem in commands:
                checked.append(stem)
            else:
                missing.append(path)
    checked = sorted(set(checked))

    if missing:
        for path in missing:
            print("FAIL: no build command for " + os.path.relpath(path, root) + " in compile_commands.json")
        return 1

    def run(path):
        entry = commands[path]
        args = [compiler] + windows_command(entry["command"] if "command" in entry else shlex.join(entry["arguments"]), entry["file"])
        done = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
        return path, done.returncode, done.stderr

    failures = 0
    with ThreadPoolExecutor(max_workers=4 if every else 2) as pool:
        for path, status, errors in pool.map(run, checked):
            name = os.path.relpath(path, root)
            if status != 0:
                failures += 1
                print("FAIL: " + name + " does not compile for Windows:\n" + errors)
            else:
                print("ok: " + name + (" (warnings:)\n" + errors if errors.strip() else ""))

    print("%d of %d sources compile for Windows (%s)" % (len(checked) - failures, len(checked), compiler))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
