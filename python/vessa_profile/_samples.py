"""Sample listings: every matched sample, and their metadata, as DataFrames."""

from __future__ import annotations

from typing import Any

import pandas as pd

from ._common import (
    KINDS,
    SAMPLE_ORDERS,
    _MAX_U64,
    _choice,
    _frame,
    _long_run,
    _native,
    _optional_integer,
    _warn_timeline,
)
from ._query import _FILTERS, _native_query
from ._reading import Report, _report


def _coded(codes_and_categories) -> pd.Categorical:
    codes, categories = codes_and_categories
    return pd.Categorical.from_codes(codes, categories=categories)


def _listed(native_columns, function: str, report: Any, order: Any, limit: Any,
            arguments: dict[str, Any]):
    """The columns that `native_columns` lists for the checked arguments, after warning about
    their timeline as the tool does."""
    native_report = _report(function, report)._native
    long_run = _long_run(arguments)
    native_query = _native_query(function, arguments, _FILTERS)
    order = _choice("order", order, SAMPLE_ORDERS)
    limit = _optional_integer("limit", limit, _MAX_U64)
    columns, warnings = native_columns(native_report, native_query, order, limit, long_run)
    _warn_timeline(native_report.name, warnings, stacklevel=4)
    return columns


def samples(report: Report, *, order: str = "report", limit: int | None = None, **filters: Any):
    """Every matched sample as a DataFrame, with the columns of the tool's ``samples`` command:
    tile, index (in the tile's list), start_cycle, end_cycle, offset, end_offset, length, kind,
    kernel, operation (Categoricals), phase, epoch. Index, offsets and length are int64, so a
    gap ``offset - end_offset.shift()`` comes out negative for an overlap instead of wrapping;
    the counter readings start_cycle and end_cycle are uint32, as the counter wraps. ``order``
    is one of SAMPLE_ORDERS ("report",
    "time": earliest first, "length": longest first), ``limit`` keeps the first rows, and the
    filters are :func:`query`'s, ``long_run`` too. The metadata is :func:`sample_metadata`'s
    frame.
    """
    columns = _listed(_native.sample_columns, "samples", report, order, limit, filters)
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
    columns = _listed(_native.metadata_columns, "sample_metadata", report, order, limit, filters)
    columns["name"] = _coded(columns["name"])
    columns["value"] = _coded(columns["value"])
    return _frame(columns)
