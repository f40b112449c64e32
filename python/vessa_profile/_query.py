"""Queries: the keyword arguments checked into the library's Query, and the answer's frames."""

from __future__ import annotations

from typing import Any

import pandas as pd

from ._common import (
    GROUPINGS,
    KINDS,
    SORT_ORDERS,
    _MAX_U64,
    _Shown,
    _choice,
    _grouped,
    _integer,
    _long_run,
    _metadata,
    _native,
    _native_frame,
    _native_value,
    _numbers,
    _optional_integer,
    _optional_text,
    _unexpected,
    _warn_timeline,
)
from ._reading import Report, _report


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


def _categorical_texts(columns: dict[str, Any]) -> dict[str, Any]:
    """The listed samples' texts as Categoricals, as :func:`samples` gives them."""
    columns["kind"] = pd.Categorical(columns["kind"], categories=KINDS)
    columns["kernel"] = pd.Categorical(columns["kernel"])
    columns["operation"] = pd.Categorical(columns["operation"])
    return columns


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
        """The listed samples, longest first, with the names and types of :func:`samples`'s
        frame: tile, offset, length (int64), kind, kernel, operation (Categoricals), phase,
        epoch, and metadata (a list of {"name", "value"} dicts).""",
        _categorical_texts,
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
        # Without a clock the cycles have no time scale, and 0 ms would read as a measurement.
        time = ("no time scale: clock_hz is 0" if self.clock_hz == 0
                else f"{self.span_ms:.4g} ms at {_grouped(self.clock_hz)} Hz")
        return "\n".join([
            f"{_grouped(self.total_samples)} samples on {_grouped(self.tile_count)} tiles, span "
            f"{_grouped(self.span_cycles)} cycles ({time})",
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

    Placement: ``long_run=True`` places each tile's samples along its execution order, each
    after the one before it, so that a run longer than one counter period (2^32 cycles) is
    placed right. A timeline that may place samples wrongly warns with a
    :class:`TimelineWarning`, as the tool warns.
    """
    native_report = _report("query", report)
    long_run = _long_run(arguments)
    native_query = _native_query("query", arguments, {**_FILTERS, **_SHAPING})
    answer, warnings = _native.query(native_report._native, native_query, long_run)
    _warn_timeline(native_report.name, warnings)
    return QueryResult(answer)
