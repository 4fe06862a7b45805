#!/usr/bin/env python3
"""Python publish -> take between two contexts, beside the same loop in C (bench/pubsub_loop) in the
same run. Run inside scripts/netns-run:

    scripts/netns-run /usr/bin/python3 bench/python_pubsub_bench.py BUILD_DIR [SECONDS]

64 B: std_msgs/msg/String with 55 characters (64 CDR bytes). 1 MiB: sensor_msgs/msg/Image with a
1 MiB data field. Rounds of 8 publishes, then 8 takes (below the default keep-last depth of 10).
"""
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
os.environ.setdefault("VELMORA_LIBRARY", str(BUILD / "libvelmora.so"))
sys.path.insert(0, str(REPO / "python"))

import velmora  # noqa: E402

ROOT = os.environ.get("VLM_SHARED_DIR", str(REPO.parent / "shared")) + "/ros2-interfaces"
BATCH = 8


def python_loop(type_ref, field, size, copy_out):
    t = velmora.Type.resolve(type_ref, [ROOT])
    with velmora.Context(0) as a, velmora.Context(0) as b:
        pub = a.publisher("/pubsub_loop_py", t)
        sub = b.subscriber("/pubsub_loop_py", t)
        out, into = t.new(), t.new()
        if field == "data" and type_ref.endswith("String"):
            out.set_string(field, "x" * size)
        else:
            out.set_buffer(field, b"x" * size)
        deadline = time.monotonic() + 10
        while not sub.wait(0.02):
            if time.monotonic() > deadline:
                raise SystemExit("no delivery")
            pub.publish(out)
        while sub.wait(0.1):
            sub.take(into)
        publish, take = pub.publish, sub.take
        messages, start = 0, time.monotonic()
        end = start + SECONDS
        while time.monotonic() < end:
            for _ in range(BATCH):
                publish(out)
            got = 0
            while got < BATCH:
                if take(into) is not None:
                    got += 1
                    if copy_out:
                        into.buffer(field, copy=True)
            messages += BATCH
        took = time.monotonic() - start
        return messages / took


def c_loop(type_ref, offset, kind, size):
    done = subprocess.run([str(BUILD / "bench" / "pubsub_loop"), ROOT, type_ref, str(offset), kind, str(size),
                           str(BATCH), str(SECONDS)], capture_output=True, text=True, check=True)
    return float(done.stdout.split()[2])


def main():
    image = velmora.Type.resolve("sensor_msgs/msg/Image", [ROOT])
    rows = [
        ("64 B String", "std_msgs/msg/String", "data", 55, "string", 0, False),
        ("1 MiB Image", "sensor_msgs/msg/Image", "data", 1 << 20, "bytes", image.field_offset("data"), False),
        ("1 MiB Image + bytes copy", "sensor_msgs/msg/Image", "data", 1 << 20, "bytes", image.field_offset("data"), True),
    ]
    print("%-26s %14s %14s %8s" % ("message", "Python msg/s", "C msg/s", "C/Py"))
    for label, ref, field, size, kind, offset, copy_out in rows:
        py = python_loop(ref, field, size, copy_out)
        c = c_loop(ref, offset, kind, size)
        print("%-26s %14.0f %14.0f %8.2f" % (label, py, c, c / py), flush=True)


if __name__ == "__main__":
    main()
