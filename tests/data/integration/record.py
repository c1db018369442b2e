#!/usr/bin/env python3
"""Stands in for the user's program: appends what it got (arguments, QUILLET_ variables, working
directory, standard input; every one as hexadecimal bytes) as one JSON line to $RECORD_FILE, says
two lines, one with a terminal escape, and exits with the status $RECORD_EXIT (0 by default).
With $RECORD_SLEEP it first sleeps that many seconds."""
import json
import os
import sys
import time

started = time.time()
if os.environ.get("RECORD_SLEEP"):
    time.sleep(float(os.environ["RECORD_SLEEP"]))
entry = {
    "argv": [os.fsencode(a).hex() for a in sys.argv[1:]],
    "env": {k: os.environb[k.encode()].hex() for k in os.environ if k.startswith("QUILLET_")},
    "cwd": os.fsencode(os.getcwd()).hex(),
    "stdin": sys.stdin.buffer.read().hex(),
    "started": started,
    "ended": time.time(),
}
with open(os.environ["RECORD_FILE"], "a") as out:
    out.write(json.dumps(entry) + "\n")
print("recorded", flush=True)
sys.stdout.buffer.write(b"tint \x1b[31mred\xff\n")
sys.exit(int(os.environ.get("RECORD_EXIT", "0")))
