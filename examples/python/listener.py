#!/usr/bin/env python3
"""Prints the greetings on /chatter: python3 listener.py [COUNT] [TIMEOUT_S]."""
import sys

import velmora
from _common import ROOTS


def main() -> int:
    want = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    with velmora.Context() as ctx:
        ctx.node("py_listener")
        with ctx.subscriber("/chatter", "velmora_demo/msg/Greeting", roots=ROOTS) as sub:
            got = 0
            for msg in sub.messages(timeout):
                print("heard %r #%d %s" % (msg.text, msg.count, msg.values), flush=True)
                got += 1
                if got == want:
                    return 0
    print("heard %d of %d" % (got, want))
    return 1


if __name__ == "__main__":
    sys.exit(main())
