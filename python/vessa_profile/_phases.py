"""Why a run is slow: the barriers and the tiles of the phase analysis as DataFrames."""

from __future__ import annotations

from typing import Any

import pandas as pd

from ._common import _MAX_U64, _choice, _frame, _native, _optional_integer, _unexpected
from ._query import _FILTERS, _native_query
from ._reading import Report, _report

BARRIER_ORDERS: tuple[str, ...] = _native.BARRIER_ORDERS
TILE_ORDERS: tuple[str, ...] = _native.TILE_ORDERS

# Filters that would take samples out of supersteps, and so change who waits for whom.
_CUTTING = ("kind", "kernel", "operation", "at", "metadata")


def _analysis_query(function: str, filters: dict[str, Any], accepted: tuple[str, ...]):
    for name in _CUTTING:
        if filters.get(name) is not None:
            raise ValueError(
                f"{function}: {name} would take samples out of supersteps and barriers, and "
                f"change who waits for whom; give {' or '.join(accepted)}"
            )
    unknown = filters.keys() - set(accepted) - set(_CUTTING)
    if unknown:
        raise _unexpected(function, unknown, (*accepted, "order", "limit"))
    return _native_query(function, {name: filters.get(name) for name in accepted}, _FILTERS)


def _analysed(function, native, report, order, orders, limit, filters, accepted) -> pd.DataFrame:
    native_report = _report(function, report)._native
    native_query = _analysis_query(function, filters, accepted)
    order = _choice("order", order, orders)
    limit = _optional_integer("limit", limit, _MAX_U64)
    run, columns = native(native_report, native_query, order, limit)
    frame = _frame(columns)
    frame.attrs["run"] = run
    return frame


def phases(
    report: Report, *, order: str = "time", limit: int | None = None, **filters: Any
) -> pd.DataFrame:
    """One row per barrier, with the columns of the tool's ``phases --format csv``: phase,
    epoch, occurrence, first_offset, last_arrival, end_offset, span_cycles, tile_count,
    latecomer_tile, latecomer_kernel, wait_cycles, completion_cycles, compute_cycles,
    max_compute_cycles, load_balance, communication_efficiency, parallel_efficiency,
    recoverable_cycles, recoverable_floor (undefined ratios are NaN). ``order`` is one of
    BARRIER_ORDERS ("time": by last arrival; "recoverable", "wait", "span": largest first),
    ``limit`` keeps the first rows, and the filters ``tiles`` and ``phases`` (the barriers'
    phases) are :func:`query`'s; the others are refused. ``frame.attrs["run"]`` holds the
    figures of the run as a whole. ``vessa-profile help phases`` defines every figure.
    """
    return _analysed(
        "phases", _native.barrier_columns, report, order, BARRIER_ORDERS, limit, filters,
        ("tiles", "phases"),
    )


def tiles(
    report: Report, *, order: str = "latecomer", limit: int | None = None, **filters: Any
) -> pd.DataFrame:
    """One row per tile entry of the report, those without samples included, with the columns
    of the tool's ``tiles --format csv``: physical_tile, tile_index, sample_count,
    compute_cycles, exchange_cycles, synchronization_cycles, idle_cycles, gap_cycles,
    wait_cycles, completion_cycles, barrier_count, latecomer_count, largest_imbalance.
    ``order`` is one of TILE_ORDERS ("latecomer": the tiles others waited for most often
    first, then the least waiting, then report order; "wait": most waiting first; "report"),
    ``limit`` keeps the first rows, and ``tiles`` is :func:`query`'s filter; the others are
    refused. ``frame.attrs["run"]`` holds the figures of the run as a whole.
    """
    return _analysed(
        "tiles", _native.tile_columns, report, order, TILE_ORDERS, limit, filters, ("tiles",)
    )
