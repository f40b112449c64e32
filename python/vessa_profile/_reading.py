"""Reading reports: from a path or a file-like object, with the reader's errors and warnings."""

from __future__ import annotations

import json
import os
import warnings
from typing import Any

from ._common import (
    UnknownMemberWarning,
    _MAX_U32,
    _MAX_U64,
    _grouped,
    _integer,
    _native,
    _native_value,
    _optional_integer,
    _report_error,
    safe_text,
)


# A file-like object is read this much at a time, so that a limit stops it in time.
_READ_CHUNK = 1 << 20


def _source(source: Any, memory_limit: int = 0) -> tuple[str, bytes | None]:
    """A path to read, or the name and bytes of a file-like object's content, read under
    ``memory_limit`` bytes (0: none)."""
    read = getattr(source, "read", None)
    if callable(read):
        name = getattr(source, "name", None)
        name = name if isinstance(name, str) else "<stream>"
        chunks = []
        held = 0
        while True:
            data = read(_READ_CHUNK)
            if isinstance(data, str):
                data = data.encode("utf-8")
            elif isinstance(data, (bytearray, memoryview)):
                data = bytes(data)
            elif not isinstance(data, bytes):
                raise TypeError(f"source: read() returned {type(data).__name__}, not bytes or str")
            if not data:
                break
            chunks.append(data)
            held += len(data)
            if memory_limit and held > memory_limit:
                raise _report_error(_native.memory_error(name, memory_limit, held))
        return name, b"".join(chunks)
    if isinstance(source, (str, bytes, os.PathLike)):
        return os.fsdecode(source), None
    raise TypeError(
        f"source: expected a path or a file-like object, got {type(source).__name__}"
    )


def _finish_read(outcome: tuple, name: str):
    value, error, unknown = outcome
    if error is not None:
        raise _report_error(error)
    # The name as the tool shows it: escaped, a name that is not UTF-8 included.
    name = safe_text(name)
    listed = _native.UNKNOWN_MEMBERS_LISTED
    for member, first_path, count in unknown[:listed]:
        times = "1 time" if count == 1 else f"{_grouped(count)} times"
        warnings.warn(
            f"{name}: unknown member {json.dumps(member, ensure_ascii=False)} ignored, {times} "
            f"(first at {first_path}); strict=True refuses it",
            UnknownMemberWarning,
            stacklevel=3,
        )
    if len(unknown) > listed:
        warnings.warn(
            f"{name}: and {_grouped(len(unknown) - listed)} more unknown members ignored",
            UnknownMemberWarning,
            stacklevel=3,
        )
    return value


def read_report(
    source: Any, *, strict: bool = False, threads: int = 0, memory_limit: int | None = None
) -> "Report":
    """The report in ``source``: a path ("-" for standard input) or a file-like object.

    Read as the tool reads it: ``.gz`` and ``.zst`` files (or ones whose first bytes say so) are
    decompressed, tiles are parsed on ``threads`` threads (0: one per processor), and a member
    the format does not define is ignored with an :class:`UnknownMemberWarning`, or refused when
    ``strict``. ``memory_limit`` (bytes) stops a read that would take more, a file-like object's
    content included; by default it is the tool's, most of the memory available, and 0 sets none.
    Raises :class:`ReportError` with the file, line, column and member of the first problem, and
    :class:`ReportMemoryError` (also a ``MemoryError``) for a report that does not fit.
    """
    threads = _integer("threads", threads, _MAX_U32)
    memory_limit = _optional_integer("memory_limit", memory_limit, _MAX_U64)
    if memory_limit is None:
        memory_limit = _native.default_memory_limit()
    name, data = _source(source, memory_limit)
    if data is None:
        outcome = _native.read_report_file(os.fsencode(name), bool(strict), threads,
                                           memory_limit)
    else:
        outcome = _native.parse_report(name, data, bool(strict), threads, memory_limit)
    native = _finish_read(outcome, "<stdin>" if name == "-" else name)
    return Report(native)


class Report:
    """A report read into memory. Immutable; share it between threads freely."""

    def __init__(self, native):
        self._native = native

    name = _native_value("name", "The file as named when read, or the stream's name.")
    clock_hz = _native_value("clock_hz")
    tile_count = _native_value("tile_count", "Tile entries, empty ones included.")
    sample_count = _native_value("sample_count")

    def __repr__(self) -> str:
        return (
            f"<vessa_profile.Report {self.name!r}: {_grouped(self.tile_count)} tiles, "
            f"{_grouped(self.sample_count)} samples at {_grouped(self.clock_hz)} Hz>"
        )


def _report(function: str, report: Any) -> "Report":
    if isinstance(report, Report):
        return report
    raise TypeError(
        f"{function}(): expected a Report (from vp.read_report), got {type(report).__name__}"
    )
