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
from ._query import QueryResult

# The figures that `by` chooses for each kind of comparison, and the default of each.
GROUP_FIGURES: tuple[str, ...] = _native.GROUP_FIGURES
MEASUREMENT_FIGURES: tuple[str, ...] = _native.MEASUREMENT_FIGURES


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
        "removed"), ``verdict`` ("within", "slower", "faster", "from_zero", "added", "removed",
        by the leading figure against the threshold), then for each figure ``<figure>_base``,
        ``_new``, ``_difference`` and ``_ratio`` (NaN for a zero base).""",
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

    def regressions(self, percent: float, min_samples: int = 0) -> pd.DataFrame:
        """The matched rows whose leading figure (:attr:`leading`) grew by more than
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
) -> Comparison:
    """Two :class:`QueryResult` (groups matched by name) or two :class:`CalibrationDatabase`
    (measurements matched by kernel and dimensions) compared, as ``vessa-profile diff`` compares
    them. ``by`` is the leading figure, which orders the rows and decides the verdicts: for
    groups one of ``GROUP_FIGURES`` ("work_cycles" by default, as the tool's; "phase_cycles"
    saturates at the span on many tiles), for measurements one of ``MEASUREMENT_FIGURES``
    ("median_cycles" by default). ``order`` is "change" (largest relative increase of the leading
    figure first) or "name"; ``threshold`` (percent) decides the verdicts. Cycles are compared as
    they are, also when the clocks differ."""
    order = _choice("order", order, COMPARISON_ORDERS)
    threshold = _percent("threshold", threshold)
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
        "compare(): expected two QueryResults or two CalibrationDatabases, got "
        f"{type(base).__name__} and {type(new).__name__}"
    )
