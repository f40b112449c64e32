"""Activity: a query's answer with the figures of its timeline, heat map and histograms."""

from __future__ import annotations

from typing import Any

import numpy as np
import pandas as pd

from ._common import (
    _MAX_U64, KINDS, _Shown, _grouped, _integer, _long_run, _native, _warn_timeline,
)
from ._query import _FILTERS, _SHAPING, QueryResult, _native_query
from ._reading import Report, _report


class Activity(_Shown):
    """A query's answer with the figures behind pictures of it, its profile span cut into
    buckets of time:

    - ``result``: the query's answer, as :func:`query` gives it;
    - ``buckets``: one row per bucket: start_cycle and length_cycles on the common timeline,
      start_ms, busy_cycles of all matched samples, and active_tiles (busy over length), the
      average number of tiles at work;
    - ``groups``: busy cycles per bucket (rows, by start cycle) and group (columns, in the
      query's order), for a stacked area or line chart of the groups over time;
    - ``kinds``: busy cycles per bucket (rows, by start cycle) and step kind (columns, as
      KINDS): where the time goes, for a stacked chart of compute, exchange, synchronization and
      idle; the tiles' cycles that no column counts were covered by no matched sample;
    - ``tiles``: busy cycles per physical tile (rows, ascending) and bucket (columns), for a heat
      map of the tiles over time: every tile that the ``tiles`` filter keeps (every tile without
      it), a row of zeros for a tile without matched samples;
    - ``tile_waiting``: of those, the cycles of samples that waited (synchronization and idle),
      in the same rows and columns;
    - ``durations``: per group (rows), the samples whose length in cycles lies in [2^i, 2^(i+1))
      (columns, by their lower bound; the first holds lengths 0 and 1), a histogram of lengths.
    """

    _shown = "buckets"

    def __init__(self, native_answer, figures: dict[str, Any]):
        self.result = QueryResult(native_answer)
        # Signed, as the offsets of the sample frames.
        figures["bucket_start"] = figures["bucket_start"].astype(np.int64)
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
        self.kinds = pd.DataFrame(
            figures["kind_busy"].T, index=starts, columns=pd.Index(KINDS, name="kind"), copy=False,
        )
        tiles = pd.Index(figures["tiles"], name="tile")
        self.tiles = pd.DataFrame(figures["tile_busy"], index=tiles, columns=starts, copy=False)
        self.tile_waiting = pd.DataFrame(
            figures["tile_waiting"], index=tiles, columns=starts, copy=False,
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
    profile span into at most ``buckets`` buckets of time (at least 1, never more than the span
    has cycles; ValueError for 0), all of one length but the last, which may be shorter: the
    figures of a timeline per group, a heat map of the tiles and the groups'
    duration histograms, as DataFrames (see :class:`Activity`).
    ``long_run=True`` places samples as :func:`query` does."""
    native_report = _report("activity", report)
    long_run = _long_run(arguments)
    native_query = _native_query("activity", arguments, {**_FILTERS, **_SHAPING})
    buckets = _integer("buckets", buckets, _MAX_U64)
    # As the tool refuses --buckets 0: no bucket would be no picture at all.
    if buckets < 1:
        raise ValueError("buckets: expected at least 1")
    answer, figures, warnings = _native.activity(
        native_report._native, native_query, buckets, long_run
    )
    _warn_timeline(native_report.name, warnings)
    return Activity(answer, figures)
