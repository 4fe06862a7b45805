"""Shared bits of the examples: where the demo interfaces live."""
import os
from pathlib import Path

# The repository's interfaces/ (velmora_demo/msg/Greeting, ...) unless VELMORA_INTERFACES says otherwise.
ROOTS = os.environ.get("VELMORA_INTERFACES", str(Path(__file__).resolve().parents[2] / "interfaces")).split(os.pathsep)
