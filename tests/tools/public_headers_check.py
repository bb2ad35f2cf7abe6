#!/usr/bin/env python3
"""Checks that orvik-play is built like any host: its sources include only the public headers
(include/orvik/*.h and the platform headers they themselves include), the program's own headers
and outside libraries. The one allowed exception is mpeg_stream_info.cc, which reads the MPEG
stream with the component's analysis library.

Usage: public_headers_check.py BUILD/compile_commands.json SOURCE_DIR
The compiler lists each source's headers (-MM) with the flags the build uses."""
import glob
import json
import os
import shlex
import subprocess
import sys
import tempfile

EXCEPTIONS = {"mpeg_stream_info.cc"}


def flags_of(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg == entry["file"]:
            continue
        kept.append(arg)
    return kept


def headers(flags, directory, source):
    # -MG: a header that is not on the include path (a private folder left out) is listed too.
    out = subprocess.run(flags + ["-MM", "-MG", source], cwd=directory, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"the compiler could not list the headers of {source}:\n{out.stderr}")
    words = out.stdout.replace("\\\n", " ").split()
    return {os.path.realpath(os.path.join(directory, w)) if os.path.exists(os.path.join(directory, w)) else w
            for w in words[1:] if w != source}


def main():
    compile_commands, source_dir = sys.argv[1], os.path.realpath(sys.argv[2])
    play_dir = os.path.join(source_dir, "tools", "orvik-play")
    with open(compile_commands) as f:
        entries = [e for e in json.load(f)
                   if os.path.realpath(os.path.join(e["directory"], e["file"])).startswith(play_dir + os.sep)]
    checked = [e for e in entries if os.path.basename(e["file"]) not in EXCEPTIONS]
    if not checked:
        sys.exit(f"no orvik-play sources in {compile_commands}")

    # The public set: what the public headers pull in, compiled with orvik-play's own flags.
    flags = flags_of(checked[0])
    public_headers = sorted(glob.glob(os.path.join(source_dir, "include", "orvik", "*.h")))
    with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as unit:
        unit.write("".join(f'#include "{h}"\n' for h in public_headers))
    try:
        public = headers(flags, checked[0]["directory"], unit.name) | set(map(os.path.realpath, public_headers))
    finally:
        os.unlink(unit.name)

    problems = []
    for entry in checked:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        for header in sorted(headers(flags_of(entry), entry["directory"], source)):
            if not os.path.isabs(header):
                problems.append(f"{os.path.relpath(source, source_dir)} includes {header}, "
                                "which is not even on its include path")
                continue
            inside_project = header.startswith(source_dir + os.sep)
            if not inside_project or header.startswith(play_dir + os.sep) or header in public:
                continue
            problems.append(f"{os.path.relpath(source, source_dir)} includes "
                            f"{os.path.relpath(header, source_dir)}, which is not a public header")
    for problem in problems:
        print(problem)
    print(f"{len(checked)} orvik-play sources checked against {len(public)} public headers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
