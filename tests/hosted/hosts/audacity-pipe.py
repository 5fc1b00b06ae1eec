#!/usr/bin/env python3
"""Sends Audacity's scripting commands (mod-script-pipe) one by one and prints each answer.
usage: audacity-pipe.py <seconds to wait for the pipe> <command>...
Exits non-zero when the pipe does not appear or a command does not finish with "OK"."""
import os
import sys
import time

uid = os.getuid()
to_name = f"/tmp/audacity_script_pipe.to.{uid}"
from_name = f"/tmp/audacity_script_pipe.from.{uid}"
deadline = time.time() + float(sys.argv[1])
while not (os.path.exists(to_name) and os.path.exists(from_name)):
    if time.time() > deadline:
        print("FAIL: Audacity's script pipe did not appear")
        sys.exit(1)
    time.sleep(0.25)

to_pipe = open(to_name, "w")
from_pipe = open(from_name, "r")
status = 0
for command in sys.argv[2:]:
    to_pipe.write(command + "\n")
    to_pipe.flush()
    lines = []
    while True:
        line = from_pipe.readline()
        if line == "":
            print("FAIL: Audacity closed the pipe")
            sys.exit(1)
        if line == "\n" and lines and lines[-1].startswith("BatchCommand finished"):
            break
        lines.append(line.rstrip("\n"))
    print(">> " + command)
    for line in lines:
        print("   " + line)
    if not lines or lines[-1] != "BatchCommand finished: OK":
        status = 1
sys.exit(status)
