"""vp.phases and vp.tiles: the tool's rows and columns, who the example's tiles wait for, and the
stragglers of a generated bulk-synchronous run found as pandas finds them."""

import json

import pytest
import vessa_profile as vp
from conftest import SOURCE_DIR, assert_rows, run_tool


@pytest.fixture(scope="module")
def example(example_path):
    return vp.read_report(example_path)


@pytest.mark.parametrize(
    "function, arguments, options",
    [
        (vp.phases, {}, []),
        (vp.phases, {"order": "recoverable", "limit": 1},
         ["--order", "recoverable", "--limit", "1"]),
        (vp.phases, {"phases": [2], "tiles": [0, 1, 5]}, ["--phase", "2", "--tile", "0,1,5"]),
        (vp.tiles, {}, []),
        (vp.tiles, {"order": "wait", "tiles": [1, 2, 7]}, ["--order", "wait", "--tile", "1,2,7"]),
    ],
)
def test_frames_hold_the_tools_rows(example, example_path, function, arguments, options):
    command = function.__name__
    answer = run_tool(command, *options, "--format", "json", example_path)
    frame = function(example, **arguments)
    assert frame.attrs["run"] == answer["run"]
    assert_rows(frame, answer["barriers" if command == "phases" else "tiles"])
    # The schema in docs/ names every member the tool writes.
    schema = json.loads((SOURCE_DIR / "docs" / "phases.schema.json").read_text())
    row = "barrier" if command == "phases" else "tile"
    assert list(frame.columns) == schema["$defs"][row]["required"]
    assert list(answer["run"]) == schema["$defs"]["run"]["required"]


def test_example_names_the_latecomers(example):
    frame = vp.phases(example).set_index(["phase", "epoch"])
    assert frame.loc[(2, 0), "latecomer_tile"] == 1
    assert frame.loc[(2, 0), "wait_cycles"] == 1290
    assert frame.loc[(2, 1), "latecomer_tile"] == 2
    assert vp.tiles(example)["physical_tile"].tolist()[:2] == [2, 1]


@pytest.mark.parametrize(
    "function, filters, message",
    [
        (vp.phases, {"kind": "compute"}, "kind would take samples out"),
        (vp.tiles, {"kernel": "gemm-f16"}, "kernel would take samples out"),
        (vp.phases, {"order": "late"}, "choose one of time, recoverable, wait, span"),
    ],
)
def test_refuses_what_the_tool_refuses(example, function, filters, message):
    with pytest.raises(ValueError, match=message):
        function(example, **filters)


def test_names_the_stragglers_pandas_finds(tmp_path):
    path = tmp_path / "bsp.json"
    run_tool("generate", "--shape", "bsp", "--tiles", "40", "--samples", "120", "--phases", "6",
             "--epochs", "2", "--kernels", "20", "--stragglers", "3", "--straggler-barriers", "2",
             "--imbalance", "250", "--seed", "5", "-o", path, parse=False)
    report = vp.read_report(path)
    # A phase per superstep: a superstep's compute carries its barrier's phase and epoch. A
    # planted straggler computes at least twice as long as any other tile of its barrier.
    compute = vp.samples(report, kind="compute")
    per_tile = compute.groupby(["phase", "epoch", "tile"])["length"].sum()
    planted = {}
    for (phase, epoch), cycles in per_tile.groupby(level=["phase", "epoch"]):
        largest = cycles.sort_values(ascending=False)
        if largest.iloc[0] >= 2 * largest.iloc[1]:
            planted[(phase, epoch)] = largest.index[0][2]
    assert len(planted) == 6

    barriers = vp.phases(report).set_index(["phase", "epoch"])
    for barrier, tile in planted.items():
        assert barriers.loc[barrier, "latecomer_tile"] == tile
    stragglers = set(planted.values())
    ranked = vp.tiles(report, limit=len(stragglers))
    assert set(ranked["physical_tile"]) == stragglers
