"""Execution profiles of a many-tile accelerator, analysed from Python.

Reports are read by the same reader as the ``vessa-profile`` tool and queried by the same
library; answers come back as pandas DataFrames whose columns are named as the tool's JSON
output names its members::

    import vessa_profile as vp

    report = vp.read_report("run.json")
    result = vp.query(report, kind="compute", group_by="kernel", limit=10, samples=5)
    result.groups           # one row per group, in the query's order
    vp.samples(report)      # every sample: tile, index, start_cycle, ... as numpy-backed columns

Loading, querying and calibrating release the interpreter's lock, so threads run them in
parallel.
"""

from __future__ import annotations

import difflib
import html
import json
import numbers
import operator
import os
import tempfile
import warnings
from typing import Any, Iterable

import numpy as np
import pandas as pd

from . import _vessa_profile as _native

__version__ = _native.__version__

__all__ = [
    "Activity",
    "CalibrationDatabase",
    "CalibrationError",
    "Comparison",
    "Partial",
    "QueryResult",
    "Report",
    "ReportError",
    "ReportMemoryError",
    "UnknownMemberWarning",
    "activity",
    "calibrate",
    "compare",
    "join_shards",
    "partial_of",
    "query",
    "read_calibration",
    "read_partial",
    "read_report",
    "sample_metadata",
    "samples",
]

# The texts that the choice arguments accept, as the library names them.
KINDS: tuple[str, ...] = _native.KINDS
GROUPINGS: tuple[str, ...] = _native.GROUPINGS
SORT_ORDERS: tuple[str, ...] = _native.SORT_ORDERS
SAMPLE_ORDERS: tuple[str, ...] = _native.SAMPLE_ORDERS
COMPARISON_ORDERS: tuple[str, ...] = _native.COMPARISON_ORDERS

_MAX_U32 = 2**32 - 1
_MAX_U64 = 2**64 - 1


class ReportError(ValueError):
    """A report or calibration database that cannot be read, and where.

    ``str(error)`` is the tool's message, ``FILE:LINE:COLUMN: PATH: MESSAGE``; the parts are
    also attributes: ``file``, ``line`` and ``column`` (1-based; 0 when the problem has no place
    in the text, as for a file that cannot be opened), ``path`` (the member, e.g.
    ``tiles[1].samples[1].step.kind``) and ``message``.
    """

    def __init__(self, described: dict[str, Any]):
        super().__init__(described["text"])
        self.file: str = described["file"]
        self.line: int = described["line"]
        self.column: int = described["column"]
        self.path: str = described["path"]
        self.message: str = described["message"]
        self._described = dict(described)

    def __reduce__(self):
        # Rebuilt from its parts, so that it crosses a process boundary (a Dask worker's error
        # reaches the client) whole.
        return (type(self), (self._described,))


class ReportMemoryError(ReportError, MemoryError):
    """A report that does not fit in the memory available: reading passed ``memory_limit``, or an
    allocation failed. Both a :class:`ReportError` (with no place in the text) and a
    ``MemoryError``."""


def _report_error(described: dict[str, Any]) -> ReportError:
    return (ReportMemoryError if described.get("out_of_memory") else ReportError)(described)


class CalibrationError(ValueError):
    """Calibration failed: no reports, or reports at different clocks (the library's message)."""


class UnknownMemberWarning(UserWarning):
    """A member that the format does not define was ignored; ``strict=True`` refuses it."""


# --- result objects ----------------------------------------------------------------------------


def _frame(columns: dict[str, Any]) -> pd.DataFrame:
    return pd.DataFrame(columns, copy=False)


def _native_value(name: str, doc: str | None = None) -> property:
    """A read-only attribute of the native result object."""
    return property(lambda self: getattr(self._native, name), doc=doc)


def _native_frame(method: str, doc: str) -> property:
    """A DataFrame of the columns that the native result's `method` returns, built on first use
    and kept."""
    kept = "_kept_" + method

    def get(self) -> pd.DataFrame:
        if kept not in self.__dict__:
            self.__dict__[kept] = _frame(getattr(self._native, method)())
        return self.__dict__[kept]

    return property(get, doc=doc)


class _Shown:
    """A result shown as a summary and its main table: in a terminal by repr, in a notebook as
    HTML. Subclasses name the table in `_shown` and write `_summary`."""

    _shown = ""

    def _summary(self) -> str:
        raise NotImplementedError

    def __repr__(self) -> str:
        return self._summary() + "\n\n" + getattr(self, self._shown).to_string()

    def _repr_html_(self) -> str:
        head = "<br>".join(html.escape(line) for line in self._summary().split("\n"))
        return f"<p>{head}</p>" + getattr(self, self._shown).to_html()


# --- arguments ---------------------------------------------------------------------------------


def _unexpected(function: str, names: Iterable[str], allowed: Iterable[str]) -> TypeError:
    allowed = sorted(allowed)
    name = sorted(names)[0]
    close = difflib.get_close_matches(name, allowed, n=1)
    hint = f" (did you mean {close[0]!r}?)" if close else ""
    return TypeError(
        f"{function}() got an unexpected keyword argument {name!r}{hint}; "
        f"it takes {', '.join(allowed)}"
    )


def _optional_text(argument: str, value: Any) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise TypeError(f"{argument}: expected a str or None, got {type(value).__name__}")


def _text(argument: str, value: Any) -> str:
    if isinstance(value, str):
        return value
    raise TypeError(f"{argument}: expected a str, got {type(value).__name__}")


def _choice(argument: str, value: Any, allowed: tuple[str, ...]) -> str:
    value = _text(argument, value)
    if value not in allowed:
        raise ValueError(f"{argument}: unknown value {value!r}; choose one of {', '.join(allowed)}")
    return value


def _integer(argument: str, value: Any, maximum: int) -> int:
    # bool is an int to Python, but True as a tile number is a mistake.
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{argument}: expected an int, got {type(value).__name__}")
    number = operator.index(value)
    if not 0 <= number <= maximum:
        raise ValueError(f"{argument}: {number} is out of range; expected 0 to {maximum}")
    return number


def _optional_integer(argument: str, value: Any, maximum: int) -> int | None:
    return None if value is None else _integer(argument, value, maximum)


def _numbers(argument: str, value: Any) -> list[int]:
    """Tile or phase numbers: None (every one), one number, or an iterable of them (a range)."""
    if value is None:
        return []
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        return [_integer(argument, value, _MAX_U32)]
    if isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(
            f"{argument}: expected an int or an iterable of ints, got {type(value).__name__}"
        )
    return [_integer(f"{argument}[{i}]", item, _MAX_U32) for i, item in enumerate(value)]


def _metadata(value: Any) -> list[tuple[str, str | None]]:
    """Metadata conditions: a dict of name to value, or (name, value or None) pairs."""
    if value is None:
        return []
    if isinstance(value, dict):
        pairs = list(value.items())
    elif isinstance(value, (str, bytes)) or not isinstance(value, Iterable):
        raise TypeError(
            "metadata: expected a dict of name to value, or a list of (name, value or None) "
            f"pairs, got {type(value).__name__}"
        )
    else:
        pairs = []
        for i, pair in enumerate(value):
            if isinstance(pair, (str, bytes)) or not isinstance(pair, (tuple, list)) or len(pair) != 2:
                raise TypeError(
                    f"metadata[{i}]: expected a (name, value or None) pair, got {pair!r}"
                )
            pairs.append(tuple(pair))
    return [
        (_text(f"metadata name {name!r}", name), _optional_text(f"metadata[{name!r}]", entry))
        for name, entry in pairs
    ]


# Every keyword argument of a query, with its default; the filters select samples, the others
# shape the answer.
_FILTERS = {
    "kind": None,
    "kernel": None,
    "operation": None,
    "tiles": None,
    "phases": None,
    "at": None,
    "metadata": None,
}
_SHAPING = {
    "group_by": "kernel",
    "metadata_key": None,
    "sort_by": "phase_cycles",
    "limit": None,
    "samples": 0,
}


def _native_query(function: str, arguments: dict[str, Any], allowed: dict[str, Any]):
    """The library's Query from keyword arguments, each checked; unknown names are refused."""
    unknown = arguments.keys() - allowed.keys()
    if unknown:
        raise _unexpected(function, unknown, allowed)
    given = {**_FILTERS, **_SHAPING, **arguments}
    group_by = _choice("group_by", given["group_by"], GROUPINGS)
    metadata_key = _optional_text("metadata_key", given["metadata_key"])
    # As the tool refuses options that would do nothing.
    if group_by == "metadata" and metadata_key is None:
        raise ValueError(
            "group_by='metadata' needs metadata_key, the metadata name whose value names each group"
        )
    if group_by != "metadata" and metadata_key is not None:
        raise ValueError("metadata_key applies only with group_by='metadata'")
    kind = given["kind"]
    if kind is not None:
        kind = _choice("kind", kind, KINDS)
    return _native.Query(
        kind=kind,
        kernel=_optional_text("kernel", given["kernel"]),
        operation=_optional_text("operation", given["operation"]),
        tiles=_numbers("tiles", given["tiles"]),
        phases=_numbers("phases", given["phases"]),
        at=_optional_integer("at", given["at"], _MAX_U64),
        metadata=_metadata(given["metadata"]),
        group_by=group_by,
        metadata_key=metadata_key,
        sort_by=_choice("sort_by", given["sort_by"], SORT_ORDERS),
        limit=_optional_integer("limit", given["limit"], _MAX_U64),
        samples=_integer("samples", given["samples"], _MAX_U64),
    )


def _report(function: str, report: Any) -> "Report":
    if isinstance(report, Report):
        return report
    raise TypeError(
        f"{function}(): expected a Report (from vp.read_report), got {type(report).__name__}"
    )


# --- reading -----------------------------------------------------------------------------------


def _grouped(number: int) -> str:
    return f"{number:,}"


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
    for member, first_path, count in unknown:
        times = "1 time" if count == 1 else f"{_grouped(count)} times"
        warnings.warn(
            f"{name}: unknown member {json.dumps(member, ensure_ascii=False)} ignored, {times} "
            f"(first at {first_path}); strict=True refuses it",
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
        outcome = _native.read_report_file(name, bool(strict), threads, memory_limit)
    else:
        outcome = _native.parse_report(name, data, bool(strict), threads, memory_limit)
    native = _finish_read(outcome, "<stdin>" if name == "-" else name)
    return Report(native)


def read_calibration(source: Any, *, strict: bool = False) -> "CalibrationDatabase":
    """The calibration database in ``source`` (a path or a file-like object), as
    ``vessa-profile calibrate`` writes it; errors and unknown members as for :func:`read_report`.
    """
    name, data = _source(source)
    if data is None:
        outcome = _native.read_calibration_file(name, bool(strict))
    else:
        outcome = _native.parse_calibration(name, data, bool(strict))
    return CalibrationDatabase(_finish_read(outcome, "<stdin>" if name == "-" else name))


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


# --- queries -----------------------------------------------------------------------------------


class QueryResult(_Shown):
    """The answer to one query: the groups and the listed samples as DataFrames, and the
    report's figures."""

    _shown = "groups"

    def __init__(self, native):
        self._native = native

    groups = _native_frame(
        "group_columns",
        """One row per group, in the query's order, cut to its limit. Columns as the tool's
        JSON output: name, dimensions (a dict), sample_count, tile_count, phase_count,
        phase_cycles, phase_ms, work_cycles, average_active_tiles, mean_cycles, p50_cycles,
        p95_cycles, maximum_cycles, first_offset, last_offset.""",
    )
    samples = _native_frame(
        "sample_columns",
        """The listed samples, longest first: physical_tile, offset, duration, phase, epoch,
        kind, operation, kernel, metadata (a list of {"name", "value"} dicts).""",
    )
    clock_hz = _native_value("clock_hz")
    tile_count = _native_value("tile_count")
    total_samples = _native_value("sample_count", "Samples in the report, matched or not.")
    matched_samples = _native_value("matched_sample_count")
    group_count = _native_value("group_count", "Groups before the limit cut them.")
    span_cycles = _native_value(
        "profile_span_cycles", "The largest end offset of any sample of the report, in cycles."
    )
    span_ms = _native_value("profile_span_ms")
    at = _native_value("at_offset", "The query's instant, if it had one.")

    def _summary(self) -> str:
        groups = "1 group" if self.group_count == 1 else f"{_grouped(self.group_count)} groups"
        shown = len(self.groups)
        return "\n".join([
            f"{_grouped(self.total_samples)} samples on {_grouped(self.tile_count)} tiles, span "
            f"{_grouped(self.span_cycles)} cycles ({self.span_ms:.4g} ms at "
            f"{_grouped(self.clock_hz)} Hz)",
            f"{_grouped(self.matched_samples)} matched, {groups}"
            + (f", the first {_grouped(shown)} shown" if shown < self.group_count else ""),
        ])



def query(report: Report, **arguments: Any) -> QueryResult:
    """Runs one query over ``report``.

    Filters: ``kind`` (one of KINDS), ``kernel`` (exact text; "" for steps without one),
    ``operation`` (text the operation contains), ``tiles`` and ``phases`` (numbers; None: all),
    ``at`` (cycles after the common origin: samples running then), ``metadata`` (a dict of name
    to value, or (name, value or None) pairs; all must hold). Shape: ``group_by`` (one of
    GROUPINGS, default "kernel"; "metadata" with ``metadata_key``), ``sort_by`` (one of
    SORT_ORDERS, default "phase_cycles"), ``limit`` (at most this many groups) and ``samples``
    (list this many matched samples, longest first).
    """
    native_report = _report("query", report)
    native_query = _native_query("query", arguments, {**_FILTERS, **_SHAPING})
    return QueryResult(_native.query(native_report._native, native_query))


def _coded(codes_and_categories) -> pd.Categorical:
    codes, categories = codes_and_categories
    return pd.Categorical.from_codes(codes, categories=categories)


def _listing(function: str, report: Any, order: Any, limit: Any, arguments: dict[str, Any]):
    native_report = _report(function, report)._native
    native_query = _native_query(function, arguments, _FILTERS)
    order = _choice("order", order, SAMPLE_ORDERS)
    limit = _optional_integer("limit", limit, _MAX_U64)
    return native_report, native_query, order, limit


def samples(report: Report, *, order: str = "report", limit: int | None = None, **filters: Any):
    """Every matched sample as a DataFrame, with the columns of the tool's ``samples`` command:
    tile, index (in the tile's list), start_cycle, end_cycle, offset, end_offset, length, kind,
    kernel, operation (Categoricals), phase, epoch. ``order`` is one of SAMPLE_ORDERS ("report",
    "time": earliest first, "length": longest first), ``limit`` keeps the first rows, and the
    filters are :func:`query`'s. The metadata is :func:`sample_metadata`'s frame.
    """
    columns = _native.sample_columns(*_listing("samples", report, order, limit, filters))
    columns["kind"] = pd.Categorical.from_codes(columns["kind"], categories=KINDS)
    columns["kernel"] = _coded(columns["kernel"])
    columns["operation"] = _coded(columns["operation"])
    return _frame(columns)


def sample_metadata(
    report: Report, *, order: str = "report", limit: int | None = None, **filters: Any
) -> pd.DataFrame:
    """The metadata of the samples that :func:`samples` lists with the same arguments: one row
    per entry (tile, index, name, value), in the samples' order and each step's entry order.
    Join on tile and index: ``frame.merge(metadata, on=["tile", "index"])``."""
    columns = _native.metadata_columns(*_listing("sample_metadata", report, order, limit, filters))
    columns["name"] = _coded(columns["name"])
    columns["value"] = _coded(columns["value"])
    return _frame(columns)


# --- calibration -------------------------------------------------------------------------------


class CalibrationDatabase(_Shown):
    """Per-kernel cycle statistics pooled over several reports of one build."""

    _shown = "measurements"

    def __init__(self, native):
        self._native = native

    schema_version = _native_value("schema_version")
    target = _native_value("target")
    build_id = _native_value("build_id")
    clock_hz = _native_value("clock_hz")
    measurements = _native_frame(
        "measurement_columns",
        """One row per kernel and dimensions, in key order: kernel, dimensions (a dict),
        samples, minimum, median, p95, maximum (cycles per invocation).""",
    )

    def to_json(self, path: Any = None) -> str | None:
        """The database as ``vessa-profile calibrate`` writes it: returned as text without
        ``path``; otherwise written to ``path`` (gzip for ``.gz``, zstd for ``.zst``), which is
        replaced only once the whole file is written."""
        if path is None:
            return self._native.json()
        path = os.fsdecode(path)
        data = self._native.encoded(path)
        directory = os.path.dirname(os.path.abspath(path))
        handle, temporary = tempfile.mkstemp(dir=directory, prefix=".calibration-")
        try:
            with os.fdopen(handle, "wb") as file:
                file.write(data)
            if os.path.exists(path):
                os.chmod(temporary, os.stat(path).st_mode & 0o7777)
            else:
                umask = os.umask(0)
                os.umask(umask)
                os.chmod(temporary, 0o666 & ~umask)
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise
        return None

    def __reduce__(self):
        # Through its JSON text, which reads back equal: finished shards return from workers so.
        return (_database_from_json, (self.to_json(),))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, CalibrationDatabase):
            return NotImplemented
        return self._native == other._native

    __hash__ = None  # type: ignore[assignment]

    def _summary(self) -> str:
        count = len(self.measurements)
        noun = "measurement" if count == 1 else "measurements"
        return (
            f"target {json.dumps(self.target)}, build {json.dumps(self.build_id)}, schema version "
            f"{self.schema_version}: {_grouped(count)} {noun} at {_grouped(self.clock_hz)} Hz"
        )



def _database_from_json(text: str) -> CalibrationDatabase:
    outcome = _native.parse_calibration("<pickled database>", text.encode("utf-8"), True)
    return CalibrationDatabase(_finish_read(outcome, "<pickled database>"))


def calibrate(reports: Iterable[Report], *, target: str, build_id: str) -> CalibrationDatabase:
    """Pools the compute samples of ``reports`` (runs of one build) into per-kernel statistics,
    as ``vessa-profile calibrate`` does. A report given twice is used once, with a warning.
    Raises :class:`CalibrationError` without reports or when their clocks differ."""
    target = _text("target", target)
    build_id = _text("build_id", build_id)
    if isinstance(reports, Report) or not isinstance(reports, Iterable):
        raise TypeError(
            f"reports: expected a list of Reports, got {type(reports).__name__}"
        )
    distinct: list[Report] = []
    for i, report in enumerate(reports):
        _report(f"calibrate: reports[{i}] of", report)
        if any(report is seen for seen in distinct):
            # Its samples would otherwise count twice, as the tool says of a file named twice.
            warnings.warn(f"calibrate: report {report.name!r} is given twice; it is used once",
                          stacklevel=2)
            continue
        distinct.append(report)
    database, error = _native.calibrate([r._native for r in distinct], target, build_id)
    if error is not None:
        raise CalibrationError(_clock_message(error, distinct) if distinct else error)
    return CalibrationDatabase(database)


def _clock_message(message: str, reports: list[Report]) -> str:
    """The library's message followed by each clock with the first report at it."""
    clocks: dict[int, list[str]] = {}
    for report in reports:
        clocks.setdefault(report.clock_hz, []).append(report.name)
    parts = []
    for clock_hz, names in clocks.items():
        more = f" (and {len(names) - 1} more)" if len(names) > 1 else ""
        parts.append(f"{names[0]}{more} at {_grouped(clock_hz)} Hz")
    return f"{message}: {', '.join(parts)}"


# --- partial calibrations ----------------------------------------------------------------------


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
        """Adds the compute samples of ``report`` and returns this partial. Raises
        :class:`CalibrationError`, leaving the partial as it was, when the report's clock differs
        from the partial's or when a report of the same content was added before."""
        native_report = _report("Partial.add", report)._native
        error = self._native.add(native_report)
        if error is not None:
            raise CalibrationError(f"{error}: {report.name}")
        return self

    def merge(self, other: "Partial") -> "Partial":
        """Adds everything ``other`` holds (which stays as it was) and returns this partial.
        Raises :class:`CalibrationError`, leaving both as they were, when their clocks differ or
        when they share a report, which must count once."""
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
        """Writes the stored form to ``path``, as ``vessa-profile calibrate --partial -o`` does;
        raises OSError when it cannot be written."""
        path = os.fsdecode(path)
        error = self._native.write(path)
        if error:
            raise OSError(error, os.strerror(error), path)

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
    return Partial(_finish_read(_native.read_partial_file(path), "<stdin>" if path == "-" else path))


# --- comparison --------------------------------------------------------------------------------


class Comparison(_Shown):
    """Two query answers or two calibration databases compared, row by row."""

    _shown = "rows"

    def __init__(self, native, kind: str):
        self._native = native
        self.kind = kind

    rows = _native_frame(
        "row_columns",
        """Every row of either side, in the comparison's order: the label (``name`` for groups;
        ``kernel`` and ``dimensions`` for measurements), ``presence`` ("both", "added",
        "removed"), ``verdict`` ("within", "slower", "faster", "from zero", "added", "removed",
        by the leading figure against the threshold), then for each figure ``<figure>_base``,
        ``_new``, ``_difference`` and ``_ratio`` (NaN for a zero base).""",
    )
    base_clock_hz = _native_value("base_clock_hz")
    new_clock_hz = _native_value("new_clock_hz")
    threshold = _native_value("threshold_percent", "The verdicts' threshold, in percent.")

    def regressions(self, percent: float, min_samples: int = 0) -> pd.DataFrame:
        """The matched rows whose leading figure (phase cycles; median cycles) grew by more than
        ``percent`` percent, judged as ``vessa-profile diff --fail-on-regression`` judges them;
        rows with fewer than ``min_samples`` samples on either side are not judged."""
        percent = _percent("percent", percent)
        min_samples = _integer("min_samples", min_samples, _MAX_U64)
        return self.rows.iloc[self._native.regressions(percent, min_samples)]

    def _summary(self) -> str:
        verdicts = self.rows["verdict"].value_counts()
        counts = ", ".join(
            f"{verdicts.get(name, 0)} {name}" for name in ("slower", "faster", "added", "removed")
        )
        return (
            f"{len(self.rows)} {self.kind} compared at {self.threshold:g} %: {counts}; clocks "
            f"{_grouped(self.base_clock_hz)} Hz and {_grouped(self.new_clock_hz)} Hz"
        )



def _percent(argument: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{argument}: expected a number, got {type(value).__name__}")
    number = float(value)
    if not 0 <= number <= 1_000_000:
        raise ValueError(f"{argument}: {value} is out of range; expected 0 to 1,000,000")
    return number


def compare(base: Any, new: Any, *, order: str = "change", threshold: float = 5.0) -> Comparison:
    """Two :class:`QueryResult` (groups matched by name) or two :class:`CalibrationDatabase`
    (measurements matched by kernel and dimensions) compared, as ``vessa-profile diff`` compares
    them. ``order`` is "change" (largest relative increase of the leading figure first) or
    "name"; ``threshold`` (percent) decides the verdicts. Cycles are compared as they are, also
    when the clocks differ."""
    order = _choice("order", order, COMPARISON_ORDERS)
    threshold = _percent("threshold", threshold)
    if isinstance(base, QueryResult) and isinstance(new, QueryResult):
        native = _native.compare_answers(base._native, new._native, order, threshold)
        return Comparison(native, "groups")
    if isinstance(base, CalibrationDatabase) and isinstance(new, CalibrationDatabase):
        native = _native.compare_databases(base._native, new._native, order, threshold)
        return Comparison(native, "measurements")
    raise TypeError(
        "compare(): expected two QueryResults or two CalibrationDatabases, got "
        f"{type(base).__name__} and {type(new).__name__}"
    )


# --- activity ----------------------------------------------------------------------------------


class Activity(_Shown):
    """A query's answer with the figures behind pictures of it, its profile span cut into
    buckets of time:

    - ``result``: the query's answer, as :func:`query` gives it;
    - ``buckets``: one row per bucket: start_cycle and length_cycles on the common timeline,
      start_ms, busy_cycles of all matched samples, and active_tiles (busy over length), the
      average number of tiles at work;
    - ``groups``: busy cycles per bucket (rows, by start cycle) and group (columns, in the
      query's order), for a stacked area or line chart of the groups over time;
    - ``tiles``: busy cycles per physical tile (rows, ascending) and bucket (columns), for a heat
      map of the tiles over time;
    - ``durations``: per group (rows), the samples whose length in cycles lies in [2^i, 2^(i+1))
      (columns, by their lower bound; the first holds lengths 0 and 1), a histogram of lengths.
    """

    _shown = "buckets"

    def __init__(self, native_answer, figures: dict[str, Any]):
        self.result = QueryResult(native_answer)
        starts = pd.Index(figures["bucket_start"], name="start_cycle")
        lengths = figures["bucket_length"]
        busy = figures["busy_cycles"]
        clock_hz = self.result.clock_hz
        names = pd.Index(self.result.groups["name"], name="group")
        self.buckets = pd.DataFrame(
            {
                "start_cycle": figures["bucket_start"],
                "length_cycles": lengths,
                "start_ms": figures["bucket_start"] * 1000.0 / clock_hz if clock_hz else 0.0,
                "busy_cycles": busy,
                "active_tiles": busy / np.maximum(lengths, 1),
            },
            copy=False,
        )
        self.groups = pd.DataFrame(figures["group_busy"].T, index=starts, columns=names, copy=False)
        self.tiles = pd.DataFrame(
            figures["tile_busy"], index=pd.Index(figures["tiles"], name="tile"), columns=starts,
            copy=False,
        )
        lower = [0] + [2**i for i in range(1, _native.DURATION_BUCKET_COUNT)]
        self.durations = pd.DataFrame(
            figures["durations"], index=names,
            columns=pd.Index(lower, name="length_from"), copy=False,
        )

    def _summary(self) -> str:
        count = len(self.buckets)
        length = int(self.buckets["length_cycles"].iloc[0]) if count else 0
        return (
            f"{_grouped(count)} buckets of {_grouped(length)} cycles over a span of "
            f"{_grouped(self.result.span_cycles)} cycles; {len(self.groups.columns)} groups, "
            f"{len(self.tiles)} tiles"
        )



def activity(report: Report, buckets: int = 100, **arguments: Any) -> Activity:
    """Runs a query as :func:`query` does (the same keyword arguments) and cuts the report's
    profile span into at most ``buckets`` buckets of time (never more than the span has
    cycles): the figures of a timeline per group, a heat map of the tiles and the groups'
    duration histograms, as DataFrames (see :class:`Activity`)."""
    native_report = _report("activity", report)
    native_query = _native_query("activity", arguments, {**_FILTERS, **_SHAPING})
    buckets = _integer("buckets", buckets, _MAX_U64)
    answer, figures = _native.activity(native_report._native, native_query, buckets)
    return Activity(answer, figures)
