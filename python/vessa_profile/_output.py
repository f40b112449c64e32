"""Files written as the tool writes -o: replaced only once whole and private until then,
compressed by the name's suffix, links written through, FIFOs and devices written in place, never
over one of the given inputs. The package's own writers go through the same code."""

from __future__ import annotations

from ._common import _native

OutputFile = _native.OutputFile
write_file = _native.write_file
