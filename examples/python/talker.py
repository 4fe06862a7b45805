#!/usr/bin/env python3
"""Publishes velmora_demo/msg/Greeting on /chatter: python3 talker.py [COUNT] [PERIOD_S]."""
import sys
import time

import velmora
from _common import ROOTS


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    period = float(sys.argv[2]) if len(sys.argv) > 2 else 0.1
    with velmora.Context() as ctx:
        ctx.node("py_talker")
        greeting = velmora.Type.resolve("velmora_demo/msg/Greeting", ROOTS)
        with ctx.publisher("/chatter", greeting) as pub, greeting.new() as msg:
            for i in range(count):
                msg.text = "hello from Python"
                msg.count = i
                msg.values = [i * 0.5, i * 1.5]
                pub.publish(msg)
                print("published %d" % i, flush=True)
                time.sleep(period)


if __name__ == "__main__":
    main()
