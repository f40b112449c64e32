"""Calibration databases: pooling reports, reading and writing databases."""

from __future__ import annotations

import json
import os
import warnings
from typing import Any, Iterable

from ._common import (
    CalibrationError,
    _Shown,
    _grouped,
    _native,
    _native_frame,
    _native_value,
    _text,
    safe_text,
)
from ._reading import Report, _finish_read, _report, _source


def read_calibration(source: Any, *, strict: bool = False) -> "CalibrationDatabase":
    """The calibration database in ``source`` (a path or a file-like object), as
    ``vessa-profile calibrate`` writes it; errors and unknown members as for :func:`read_report`.
    """
    name, data = _source(source)
    if data is None:
        outcome = _native.read_calibration_file(os.fsencode(name), bool(strict))
    else:
        outcome = _native.parse_calibration(name, data, bool(strict))
    return CalibrationDatabase(_finish_read(outcome, "<stdin>" if name == "-" else name))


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
        ``path``; otherwise written to ``path`` as ``calibrate -o`` writes it (see
        :class:`OutputFile`): gzip for ``.gz``, zstd for ``.zst``, replaced only once whole.
        Raises OSError with the tool's message when it cannot be written."""
        if path is None:
            return self._native.json()
        self._native.write(path)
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
    """The library's message followed by each clock with the first report at it, the file names
    escaped as the tool shows them."""
    clocks: dict[int, list[str]] = {}
    for report in reports:
        clocks.setdefault(report.clock_hz, []).append(report.name)
    parts = []
    for clock_hz, names in clocks.items():
        more = f" (and {len(names) - 1} more)" if len(names) > 1 else ""
        name = safe_text(names[0])
        parts.append(f"{name}{more} at {_grouped(clock_hz)} Hz")
    return f"{message}: {', '.join(parts)}"
