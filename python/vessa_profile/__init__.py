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

from ._activity import Activity, activity
from ._calibration import CalibrationDatabase, _database_from_json, calibrate, read_calibration
from ._common import (
    COMPARISON_ORDERS,
    GROUPINGS,
    KINDS,
    SAMPLE_ORDERS,
    SORT_ORDERS,
    CalibrationError,
    ReportError,
    ReportMemoryError,
    TimelineWarning,
    UnknownMemberWarning,
    _native,
    safe_text,
)
from ._compare import Comparison, compare
from ._output import OutputFile, write_file
from ._phases import BARRIER_ORDERS, TILE_ORDERS, phases, tiles
from ._partials import Partial, _partial_from_bytes, join_shards, partial_of, read_partial
from ._query import QueryResult, query
from ._reading import Report, read_report
from ._samples import sample_metadata, samples

__version__ = _native.__version__

__all__ = [
    "Activity",
    "CalibrationDatabase",
    "CalibrationError",
    "Comparison",
    "OutputFile",
    "Partial",
    "QueryResult",
    "Report",
    "ReportError",
    "ReportMemoryError",
    "TimelineWarning",
    "UnknownMemberWarning",
    "activity",
    "calibrate",
    "compare",
    "join_shards",
    "partial_of",
    "phases",
    "query",
    "read_calibration",
    "read_partial",
    "read_report",
    "safe_text",
    "sample_metadata",
    "samples",
    "tiles",
    "write_file",
]

# The public names, and the functions that pickles name, belong to the package itself wherever
# they are defined: tracebacks show vessa_profile.ReportError, and pickles stay readable whatever
# module of the package defines them.
for _name in (*__all__, "_database_from_json", "_partial_from_bytes"):
    globals()[_name].__module__ = __name__
del _name
