"""Comparisons of two query answers or two calibration databases."""

from __future__ import annotations

from typing import Any

import pandas as pd

from ._calibration import CalibrationDatabase
from ._common import (
    COMPARISON_ORDERS,
    _MAX_U64,
    _Shown,
    _choice,
    _grouped,
    _integer,
    _native,
    _native_frame,
    _native_value,
    _percent,
)
from ._query import _FILTERS, QueryResult, _native_query
from ._reading import Report

# The figures that `by` chooses for each kind of comparison, and the default of each.
GROUP_FIGURES: tuple[str, ...] = _native.GROUP_FIGURES
MEASUREMENT_FIGURES: tuple[str, ...] = _native.MEASUREMENT_FIGURES
# The significance level of the tests on every sample, by default, as the tool's --alpha.
DEFAULT_ALPHA: float = _native.DEFAULT_ALPHA
# The group figures that, chosen as ``by`` for two reports, keep a figure verdict without a test.
_FIGURE_VERDICTS: tuple[str, ...] = _native.FIGURE_VERDICT_FIGURES
# The query arguments that two compared reports take: the filters and the grouping.
_REPORT_QUERY = {**_FILTERS, "group_by": "kernel", "metadata_key": None}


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
        "removed"), ``verdict``, then for two reports tested on every sample ``length_basis``
        ("sample" or "invocation"; None when untested), ``shift``, ``shift_lower`` and
        ``shift_upper`` (relative to the base median; NaN when untested or with a zero base
        median, -inf or inf for a bound the level does not reach), ``p_value`` and
        ``adjusted_p`` (NaN when untested), then for each figure ``<figure>_base``, ``_new``,
        ``_difference`` and ``_ratio`` (NaN for a zero base). A tested row's verdict is "slower"
        or "faster" (significant, the whole interval beyond the threshold), "same" (the whole
        interval within it) or "unknown"; a figure verdict is "within", "slower" or "faster"
        by the leading figure against the threshold; either may be "from_zero", "added" or
        "removed".""",
    )
    leading = _native_value(
        "leading", "The figure that orders the rows and decides verdicts and regressions."
    )
    totals = _native_value(
        "totals",
        """The run as a whole, by figure (``span_cycles`` and ``work_cycles`` of the matched
        groups; for databases ``samples`` and ``measurement_count``), each a dict of ``base``,
        ``new``, ``difference`` and ``ratio`` (None for a zero base).""",
    )
    base_clock_hz = _native_value("base_clock_hz")
    new_clock_hz = _native_value("new_clock_hz")
    threshold = _native_value("threshold_percent", "The verdicts' threshold, in percent.")
    tested = _native_value(
        "tested",
        """How the rows were tested on their samples: a dict of ``threshold`` (a fraction),
        ``alpha`` and ``tested_rows`` (the rows the Benjamini-Hochberg correction ran over);
        None for a figure verdict.""",
    )

    def regressions(self, percent: float, min_samples: int = 0) -> pd.DataFrame:
        """The matched rows whose leading figure (:attr:`leading`) grew by more than
        ``percent`` percent, judged as ``vessa-profile diff --fail-on-regression`` judges them;
        rows with fewer than ``min_samples`` samples on either side are not judged."""
        percent = _percent("percent", percent)
        min_samples = _integer("min_samples", min_samples, _MAX_U64)
        return self.rows.iloc[self._native.regressions(percent, min_samples)]

    def undecided(self, min_samples: int = 0) -> pd.DataFrame:
        """The tested rows whose verdict is "unknown", which ``vessa-profile diff
        --fail-on-unknown`` fails on; rows with fewer than ``min_samples`` samples on either
        side are left out, as are added and removed rows and zero base medians."""
        min_samples = _integer("min_samples", min_samples, _MAX_U64)
        return self.rows.iloc[self._native.undecided(min_samples)]

    def _summary(self) -> str:
        verdicts = self.rows["verdict"].value_counts()
        counts = ", ".join(
            f"{verdicts.get(name, 0)} {name}"
            for name in ("slower", "faster", "same", "unknown", "added", "removed")
            if self.tested is not None or name not in ("same", "unknown")
        )
        return (
            f"{len(self.rows)} {self.kind} compared by {self.leading} at {self.threshold:g} %: "
            f"{counts}; clocks "
            f"{_grouped(self.base_clock_hz)} Hz and {_grouped(self.new_clock_hz)} Hz"
        )


def compare(
    base: Any,
    new: Any,
    *,
    order: str = "change",
    by: str | None = None,
    threshold: float = 5.0,
    alpha: float | None = None,
    **query: Any,
) -> Comparison:
    """Two :class:`Report` (queried alike by ``query``, the filters and ``group_by`` /
    ``metadata_key`` of :func:`query`, and tested on every matched sample), two
    :class:`QueryResult` (groups matched by name, judged by a figure) or two
    :class:`CalibrationDatabase` (measurements matched by kernel and dimensions, judged by a
    figure) compared, as ``vessa-profile diff`` compares them.

    For two reports each matched group's sample lengths (per invocation when its steps state
    invocations) are compared: the Hodges-Lehmann shift over the base median with its interval
    at level 1 - ``alpha`` (default ``DEFAULT_ALPHA``, 0.01), and the two-sided Mann-Whitney p,
    adjusted by Benjamini-Hochberg over the tested rows; ``threshold`` (percent) is the
    magnitude a change must pass. ``by`` then only orders the rows, except that "work_cycles",
    "phase_cycles" or "sample_count" given explicitly keep a figure verdict without a test.
    ``by`` is otherwise the leading figure, which orders the rows and decides the verdicts: for
    groups one of ``GROUP_FIGURES`` ("work_cycles" by default, as the tool's), for measurements
    one of ``MEASUREMENT_FIGURES`` ("median_cycles" by default). ``order`` is "change" (largest
    relative increase of the leading figure first) or "name". Cycles are compared as they are,
    also when the clocks differ."""
    order = _choice("order", order, COMPARISON_ORDERS)
    threshold = _percent("threshold", threshold)
    if isinstance(base, Report) and isinstance(new, Report):
        native_query = _native_query("compare", query, _REPORT_QUERY)
        level = DEFAULT_ALPHA if alpha is None else alpha
        if isinstance(level, bool) or not isinstance(level, (int, float)) or not 0 < level < 1:
            raise ValueError(f"alpha: expected a number above 0 and below 1, got {alpha!r}")
        figure = _choice("by", _native.DEFAULT_GROUP_FIGURE if by is None else by, GROUP_FIGURES)
        if by is not None and figure in _FIGURE_VERDICTS:
            answers = [_native.query(report._native, native_query, False)[0]
                       for report in (base, new)]
            native = _native.compare_answers(*answers, order, figure, threshold)
        else:
            native = _native.compare_report_samples(
                base._native, new._native, native_query, order, figure, threshold, float(level)
            )
        return Comparison(native, "groups")
    if query:
        raise TypeError(
            "compare(): query arguments apply to two Reports; got "
            + ", ".join(sorted(query))
        )
    if alpha is not None:
        raise TypeError("compare(): alpha applies to two Reports, which are tested on every sample")
    if isinstance(base, QueryResult) and isinstance(new, QueryResult):
        by = _choice("by", _native.DEFAULT_GROUP_FIGURE if by is None else by, GROUP_FIGURES)
        native = _native.compare_answers(base._native, new._native, order, by, threshold)
        return Comparison(native, "groups")
    if isinstance(base, CalibrationDatabase) and isinstance(new, CalibrationDatabase):
        by = _choice(
            "by", _native.DEFAULT_MEASUREMENT_FIGURE if by is None else by, MEASUREMENT_FIGURES
        )
        native = _native.compare_databases(base._native, new._native, order, by, threshold)
        return Comparison(native, "measurements")
    raise TypeError(
        "compare(): expected two Reports, two QueryResults or two CalibrationDatabases, got "
        f"{type(base).__name__} and {type(new).__name__}"
    )
