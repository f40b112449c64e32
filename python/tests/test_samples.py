"""vp.samples and vp.sample_metadata against the tool's `samples --format json`."""

import pandas as pd
import pytest

import vessa_profile as vp
from conftest import assert_rows, run_tool, tool_filters

CASES = {
    "every sample": ({}, "report", None),
    "time order": ({}, "time", None),
    "longest ten": ({}, "length", 10),
    "filtered": ({"kind": "compute", "tiles": [1, 2, 3], "metadata": [("block", None)]}, "time",
                 None),
    "none": ({"kernel": "no such kernel"}, "report", None),
}


@pytest.mark.parametrize("filters, order, limit", CASES.values(), ids=CASES.keys())
def test_samples_agree_with_tool(report_path, filters, order, limit):
    report = vp.read_report(report_path)
    options = ["--order", order] + (["--limit", limit] if limit is not None else [])
    expected = run_tool("samples", "--format", "json", *options, *tool_filters(filters),
                        report_path)["samples"]

    frame = vp.samples(report, order=order, limit=limit, **filters)
    assert_rows(frame, [{k: v for k, v in row.items() if k != "metadata"} for row in expected])
    metadata = vp.sample_metadata(report, order=order, limit=limit, **filters)
    assert_rows(metadata, [{"tile": row["tile"], "index": row["index"], **entry}
                           for row in expected for entry in row["metadata"]])


def test_columns_and_types(generated_path):
    frame = vp.samples(vp.read_report(generated_path))
    assert list(frame.columns) == [
        "tile", "index", "start_cycle", "end_cycle", "offset", "end_offset", "length", "kind",
        "kernel", "operation", "phase", "epoch"]
    for name in ("kind", "kernel", "operation"):
        assert isinstance(frame[name].dtype, pd.CategoricalDtype)
    assert list(frame["kind"].cat.categories) == list(vp.KINDS)
    assert frame["offset"].dtype == "int64" and frame["start_cycle"].dtype == "uint32"
    # Differences of offsets and lengths are signed: from each sample's end back to its start.
    assert ((frame["offset"] - frame["end_offset"]) == -frame["length"]).all()
    # The generator's counters wrap: a length is end minus start modulo 2^32, never negative.
    assert (frame["end_offset"] - frame["offset"] == frame["length"]).all()
    assert (frame["end_cycle"] < frame["start_cycle"]).any()


def test_metadata_joins_on_tile_and_index(example_path):
    report = vp.read_report(example_path)
    joined = vp.samples(report).merge(vp.sample_metadata(report), on=["tile", "index"])
    blocks = joined[(joined["name"] == "block") & (joined["kernel"] == "relu-f16")]
    assert set(blocks["value"]) == {"3"} and len(blocks) == 4


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        ({"order": "length-first"}, ValueError, ["order", "report, time, length"]),
        ({"limit": -1}, ValueError, ["limit"]),
        # Shaping a query's answer means nothing to a listing, so it is refused, not ignored.
        ({"group_by": "tile"}, TypeError, ["'group_by'", "kind"]),
        ({"samples": 3}, TypeError, ["'samples'"]),
    ],
)
def test_bad_arguments(example_path, arguments, error, words):
    with pytest.raises(error) as raised:
        vp.samples(vp.read_report(example_path), **arguments)
    for word in words:
        assert word in str(raised.value)
