"""Partial calibrations: built a report at a time, merged, split into shards, stored."""

from __future__ import annotations

import os
from typing import Any, Iterable

from ._calibration import CalibrationDatabase
from ._common import CalibrationError, _MAX_U32, _grouped, _integer, _native, _native_value, _text
from ._reading import Report, _finish_read, _report


class Partial:
    """A calibration built a report at a time: per kernel and dimensions, every per-invocation
    cycle count of the reports added so far, with the clock and the identity of each report.

    Partials of separate reports merge, in any grouping and order, and :meth:`finish` gives the
    database that :func:`calibrate` gives for all of their reports, bit for bit. A partial
    travels as its stored form (``vessa-profile calibrate --partial`` writes the same): the key
    texts, and the counts in ascending order as differences, mostly 1 or 2 bytes each. Pickling uses that form, so partials cross processes
    and machines, as Dask workers pass them. ``Partial()`` holds no report.
    """

    def __init__(self, native=None):
        self._native = _native.Partial() if native is None else native

    clock_hz = _native_value(
        "clock_hz", "The clock of the reports added, in hertz; None before the first."
    )
    report_count = _native_value("report_count")
    key_count = _native_value("key_count", "Kernels and dimensions with counts.")
    sample_count = _native_value("sample_count", "Compute samples counted, one count each.")
    digests = _native_value(
        "digests", "The digest of each report added, as 32 hexadecimal digits, ascending."
    )

    def add(self, report: Report) -> "Partial":
        """Adds the compute samples of ``report`` to this partial, in place, and returns it. Raises
        :class:`CalibrationError`, leaving the partial as it was, when the report's clock differs
        from the partial's or when a report of the same content was added before."""
        native_report = _report("Partial.add", report)._native
        error = self._native.add(native_report)
        if error is not None:
            raise CalibrationError(f"{error}: {report.name}")
        return self

    def merge(self, other: "Partial") -> "Partial":
        """Adds everything ``other`` holds (which stays as it was) to this partial, in place, and
        returns this same partial, not a copy: ``a.merge(b)`` changes ``a``, so that a merge
        tree adds into one partial without copying its counts. To keep ``a`` as it is, merge
        into a copy: ``copy.copy(a).merge(b)``. Raises :class:`CalibrationError`, leaving both
        as they were, when their clocks differ or when they share a report, which must count
        once."""
        if not isinstance(other, Partial):
            raise TypeError(f"Partial.merge(): expected a Partial, got {type(other).__name__}")
        error = self._native.merge(other._native)
        if error is not None:
            raise CalibrationError(error)
        return self

    def finish(self, target: str, build_id: str) -> CalibrationDatabase:
        """The database of every report added, as :func:`calibrate` gives it for the same
        reports. The partial stays as it was. Raises :class:`CalibrationError` when it holds no
        report."""
        database, error = self._native.finish(_text("target", target), _text("build_id", build_id))
        if error is not None:
            raise CalibrationError(error)
        return CalibrationDatabase(database)

    def split(self, shards: int) -> list["Partial"]:
        """This partial's keys spread over ``shards`` new partials by a stable hash of each key
        (the same on every machine), each with this partial's clock and reports; the partial
        stays as it was. Shard ``i`` of partials split alike merges as the partials would, so a
        pool too large for one process is merged and finished shard by shard, and
        :func:`join_shards` puts the finished shards together."""
        shards = _integer("shards", shards, _MAX_U32)
        if shards < 1:
            raise ValueError("shards: expected at least 1")
        return [Partial(native) for native in self._native.split(shards)]

    def to_bytes(self) -> bytes:
        """The stored form (docs/partial-format.md); equal partials give equal bytes."""
        return self._native.to_bytes()

    @classmethod
    def from_bytes(cls, data: bytes, name: str = "<bytes>") -> "Partial":
        """The partial that stored bytes hold, compressed or not. Raises :class:`ReportError`
        with the byte offset and member of the first problem; ``name`` labels it."""
        if isinstance(data, (bytearray, memoryview)):
            data = bytes(data)
        if not isinstance(data, bytes):
            raise TypeError(f"data: expected bytes, got {type(data).__name__}")
        return cls(_finish_read(_native.parse_partial(_text("name", name), data), name))

    def write(self, path: Any) -> None:
        """Writes the stored form to ``path``, as ``vessa-profile calibrate --partial -o`` does
        (see :class:`OutputFile`): compressed for ``.gz`` and ``.zst``, replaced only once whole.
        Raises OSError with the tool's message when it cannot be written."""
        self._native.write(path)

    def __reduce__(self):
        return (_partial_from_bytes, (self.to_bytes(),))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Partial):
            return NotImplemented
        return self._native == other._native

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        reports = "1 report" if self.report_count == 1 else f"{_grouped(self.report_count)} reports"
        clock = "" if self.clock_hz is None else f" at {_grouped(self.clock_hz)} Hz"
        return (
            f"<vessa_profile.Partial: {reports}{clock}, {_grouped(self.key_count)} keys, "
            f"{_grouped(self.sample_count)} compute samples>"
        )


def _partial_from_bytes(data: bytes) -> Partial:
    return Partial.from_bytes(data, "<pickled partial>")


def partial_of(report: Report) -> Partial:
    """A partial of ``report`` alone."""
    return Partial().add(report)


def join_shards(databases: Iterable[CalibrationDatabase]) -> CalibrationDatabase:
    """The databases finished from the shards of one pool (:meth:`Partial.split`), in any order,
    as the database of the whole: bit-identical to finishing the unsplit partial. Raises
    :class:`CalibrationError` when they cannot be shards of one pool: none given, labels or
    clocks that differ, or a key in two of them."""
    databases = list(databases)
    for i, database in enumerate(databases):
        if not isinstance(database, CalibrationDatabase):
            raise TypeError(
                f"join_shards: databases[{i}]: expected a CalibrationDatabase, "
                f"got {type(database).__name__}"
            )
    joined = _native.join_shards([database._native for database in databases])
    if joined is None:
        raise CalibrationError("the databases are not the finished shards of one pool")
    return CalibrationDatabase(joined)


def read_partial(path: Any) -> Partial:
    """The stored partial at ``path`` ("-" for standard input), as ``vessa-profile merge`` reads
    it: compressed files are decompressed. Raises :class:`ReportError` with the byte offset and
    member of the first problem."""
    path = os.fsdecode(path)
    return Partial(_finish_read(_native.read_partial_file(os.fsencode(path)),
                                "<stdin>" if path == "-" else path))
