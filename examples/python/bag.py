#!/usr/bin/env python3
"""Records greetings into an MCAP bag and reads them back: python3 bag.py [PATH]."""
import sys
import tempfile
from pathlib import Path

import velmora
from _common import ROOTS


def main() -> None:
    path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.mkdtemp()) / "greetings.mcap"
    greeting = velmora.Type.resolve("velmora_demo/msg/Greeting", ROOTS)
    with velmora.BagWriter(path, compression="lz4") as bag:
        for i in range(5):
            with greeting.new({"text": "sample %d" % i, "count": i}) as msg:
                bag.write("/chatter", msg, time_ns=1_000_000_000 + i * 100_000_000)
    with velmora.BagReader(path, ROOTS) as bag:
        info = bag.info()
        print("%s: %d messages, topics %s" % (path.name, info["messages"], info["topics"]))
        for sample, cdr in bag.raw():
            with bag.decode() as msg:
                print("%d %s %r #%d (%d CDR bytes)" % (sample["log_time"], sample["topic"], msg.text, msg.count,
                                                       len(cdr)))


if __name__ == "__main__":
    main()
