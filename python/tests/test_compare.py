"""vp.compare against the tool's `diff --format json`, for two reports and two databases."""

import json
import math

import pytest

import vessa_profile as vp
from conftest import assert_rows, run_tool


@pytest.fixture(scope="module")
def changed_path(example_path, tmp_path_factory):
    """The example with add-f16 samples 20 % longer and relu-f16 renamed: slower, added and
    removed rows."""
    report = json.loads(example_path.read_text())
    for tile in report["tiles"]:
        for sample in tile["samples"]:
            step = sample["step"]
            if step.get("kernel") == "add-f16":
                length = (sample["end_cycle"] - sample["start_cycle"]) % 2**32
                sample["end_cycle"] = (sample["start_cycle"] + length * 6 // 5) % 2**32
            if step.get("kernel") == "relu-f16":
                step["kernel"] = "relu-f32"
    path = tmp_path_factory.mktemp("changed") / "changed.json"
    path.write_text(json.dumps(report))
    return path


def expected_rows(diff: dict, labels) -> list[dict]:
    rows = []
    for row in diff["groups" if "groups" in diff else "measurements"]:
        record = {**labels(row), "presence": row["presence"], "verdict": row["verdict"]}
        for figure, change in row["changes"].items():
            for part in ("base", "new", "difference", "ratio"):
                value = change[part]
                record[f"{figure}_{part}"] = math.nan if value is None else value
        rows.append(record)
    return rows


@pytest.mark.parametrize("order, threshold", [("change", 5.0), ("name", 25.0)])
def test_reports_agree_with_tool(example_path, changed_path, order, threshold):
    base = vp.query(vp.read_report(example_path), kind="compute")
    new = vp.query(vp.read_report(changed_path), kind="compute")
    comparison = vp.compare(base, new, order=order, threshold=threshold)
    diff = run_tool("diff", "--format", "json", "--kind", "compute", "--sort-by", order,
                    "--threshold", threshold, example_path, changed_path)
    assert_rows(comparison.rows, expected_rows(diff, lambda row: {"name": row["name"]}))
    assert set(comparison.rows["verdict"]) == (
        {"slower", "within", "added", "removed"} if threshold == 5.0 else
        {"within", "added", "removed"})
    assert (comparison.base_clock_hz, comparison.new_clock_hz) == (1_500_000_000,) * 2


def test_databases_agree_with_tool(example_path, changed_path, tmp_path):
    paths = []
    for name, report in (("base.json", example_path), ("new.json", changed_path)):
        paths.append(tmp_path / name)
        run_tool("calibrate", "--target", "t", "--build-id", name, "-o", paths[-1], report,
                 parse=False)
    comparison = vp.compare(*(vp.read_calibration(p) for p in paths))
    diff = run_tool("diff", "--format", "json", *paths)
    assert_rows(comparison.rows, expected_rows(diff, lambda row: dict(row["key"])))


def test_regressions(example_path, changed_path):
    base = vp.query(vp.read_report(example_path))
    new = vp.query(vp.read_report(changed_path))
    comparison = vp.compare(base, new)
    assert list(comparison.regressions(10)["name"]) == ["add-f16"]
    assert comparison.regressions(25).empty
    assert comparison.regressions(10, min_samples=5).empty
    assert repr(comparison).startswith(
        "5 groups compared by work_cycles at 5 %: 1 slower, 0 faster, 1 added")


def test_by_chooses_the_leading_figure(tmp_path):
    """On many tiles one kernel's samples 30 % longer: its work cycles say so, its phase cycles
    hardly move, and the kernels running after it gain phase cycles by the shift alone."""
    base_path, slower_path = tmp_path / "base.json", tmp_path / "slower.json"
    run_tool("generate", "--tiles", "64", "--samples", "40", "-o", base_path, parse=False)
    report = json.loads(base_path.read_text())
    for tile in report["tiles"]:
        shift = 0
        for sample in tile["samples"]:
            length = (sample["end_cycle"] - sample["start_cycle"]) % 2**32
            sample["start_cycle"] = (sample["start_cycle"] + shift) % 2**32
            if sample["step"]["kernel"] == "transpose_00":
                shift += length * 3 // 10
                length += length * 3 // 10
            sample["end_cycle"] = (sample["start_cycle"] + length) % 2**32
    slower_path.write_text(json.dumps(report))
    base = vp.query(vp.read_report(base_path))
    new = vp.query(vp.read_report(slower_path))

    by_work = vp.compare(base, new)
    assert by_work.leading == "work_cycles"
    assert list(by_work.regressions(20)["name"]) == ["transpose_00"]
    assert list(by_work.rows.query("verdict == 'slower'")["name"]) == ["transpose_00"]
    totals = by_work.totals
    assert totals["work_cycles"]["difference"] == by_work.rows["work_cycles_difference"].sum() > 0
    assert totals["span_cycles"]["base"] == base.span_cycles
    assert totals["span_cycles"]["new"] == new.span_cycles

    by_phase = vp.compare(base, new, by="phase_cycles")
    assert by_phase.leading == "phase_cycles"
    assert (by_phase.rows["verdict"] == "slower").sum() > 1
    diff = run_tool("diff", "--format", "json", "--by", "phase-cycles", base_path, slower_path)
    assert_rows(by_phase.rows, expected_rows(diff, lambda row: {"name": row["name"]}))
    assert diff["totals"]["work_cycles"] == totals["work_cycles"]


@pytest.mark.parametrize(
    "arguments, error",
    [({"order": "largest"}, ValueError), ({"threshold": -1}, ValueError),
     ({"threshold": "5"}, TypeError), ({"by": "median_cycles"}, ValueError),
     ({"by": "phase-cycles"}, ValueError)],
)
def test_bad_arguments(example_path, arguments, error):
    result = vp.query(vp.read_report(example_path))
    with pytest.raises(error):
        vp.compare(result, result, **arguments)


def test_mixed_sides(example_path):
    report = vp.read_report(example_path)
    database = vp.calibrate([report], target="t", build_id="b")
    with pytest.raises(TypeError, match="two QueryResults or two CalibrationDatabases"):
        vp.compare(vp.query(report), database)
