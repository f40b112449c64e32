"""vp.calibrate, the database's JSON file and vp.read_calibration, against the tool's
`calibrate`."""

import gzip
import warnings

import pytest

import vessa_profile as vp
from conftest import assert_rows, run_tool


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Two generated runs of one build, and one at another clock."""
    folder = tmp_path_factory.mktemp("runs")
    paths = []
    for seed, clock in ((1, 1_000_000_000), (2, 1_000_000_000), (3, 2_000_000_000)):
        paths.append(folder / f"run{seed}.json")
        run_tool("generate", "--tiles", 8, "--samples", 120, "--seed", seed, "--kernels", 6,
                 "--clock-hz", clock, "-o", paths[-1], parse=False)
    return paths


def test_calibration_agrees_with_tool(runs, example_path, tmp_path):
    for paths in ([example_path], runs[:2]):
        database = vp.calibrate([vp.read_report(p) for p in paths], target="vessa21",
                                build_id="nightly")
        written = tmp_path / "tool.json"
        run_tool("calibrate", "--target", "vessa21", "--build-id", "nightly", "-o", written,
                 *paths, parse=False)
        assert database.to_json() == written.read_text()
        stored = vp.read_calibration(written)
        assert stored == database
        assert list(database.measurements.columns) == [
            "kernel", "dimensions", "samples", "minimum", "median", "p95", "maximum"]
        assert_rows(database.measurements, [
            {**m, "kernel": m["key"]["kernel"], "dimensions": m["key"]["dimensions"],
             "minimum": m["minimum_cycles"], "median": m["median_cycles"],
             "p95": m["p95_cycles"], "maximum": m["maximum_cycles"]}
            for m in run_tool("calibrate", "--target", "vessa21", "--build-id", "nightly",
                              *paths)["measurements"]])
    assert (database.schema_version, database.target, database.build_id, database.clock_hz) == (
        1, "vessa21", "nightly", 1_000_000_000)


def test_reports_stay_whole(runs):
    # Calibration borrows the reports' models for the call; they must come back unchanged.
    reports = [vp.read_report(p) for p in runs[:2]]
    before = [vp.samples(r) for r in reports]
    vp.calibrate(reports, target="t", build_id="b")
    for report, frame in zip(reports, before):
        assert vp.samples(report).equals(frame)


def test_file_round_trip(example_path, tmp_path):
    database = vp.calibrate([vp.read_report(example_path)], target="t", build_id="b")
    for name in ("db.json", "db.json.gz", "db.json.zst"):
        path = tmp_path / name
        database.to_json(path)
        assert vp.read_calibration(path) == database
        with open(path, "rb") as file:
            assert vp.read_calibration(file) == database
    assert gzip.decompress((tmp_path / "db.json.gz").read_bytes()).decode() == database.to_json()
    assert repr(database).startswith('target "t", build "b", schema version 1: 4 measurements')


def test_report_given_twice_counts_once(example_path):
    report = vp.read_report(example_path)
    with pytest.warns(UserWarning, match="given twice; it is used once"):
        twice = vp.calibrate([report, report], target="t", build_id="b")
    assert twice == vp.calibrate([report], target="t", build_id="b")


def test_no_reports():
    with pytest.raises(vp.CalibrationError, match="^at least one profile is required$"):
        vp.calibrate([], target="t", build_id="b")


def test_differing_clocks_name_files_harmlessly(runs, tmp_path):
    # A name that recolours the terminal, and one with a CSI and a right-to-left override.
    names = [tmp_path / "\x1b[31mred.json", tmp_path / "\u009b\u202e.json"]
    for source, name in zip((runs[0], runs[2]), names):
        name.write_bytes(source.read_bytes())
    with pytest.raises(vp.CalibrationError) as raised:
        vp.calibrate([vp.read_report(name) for name in names], target="t", build_id="b")
    assert str(raised.value).endswith(
        f"{tmp_path}/\\x1b[31mred.json at 1,000,000,000 Hz, "
        f"{tmp_path}/\\u{{009b}}\\u{{202e}}.json at 2,000,000,000 Hz")


def test_differing_clocks(runs):
    reports = [vp.read_report(p) for p in runs]
    with pytest.raises(vp.CalibrationError) as raised:
        vp.calibrate(reports, target="t", build_id="b")
    assert str(raised.value) == (
        f"profile clock frequencies differ: {runs[0]} (and 1 more) at 1,000,000,000 Hz, "
        f"{runs[2]} at 2,000,000,000 Hz")


@pytest.mark.parametrize(
    "reports, arguments, error",
    [
        ("report", {"target": "t", "build_id": "b"}, TypeError),
        (["run.json"], {"target": "t", "build_id": "b"}, TypeError),
        ([], {"target": 1, "build_id": "b"}, TypeError),
        ([], {"target": "t", "build_id": "\ud800"}, ValueError),
    ],
)
def test_bad_arguments(reports, arguments, error):
    with pytest.raises(error) as raised:
        vp.calibrate(reports, **arguments)
    assert "incompatible" not in str(raised.value)


def test_bad_database(tmp_path):
    path = tmp_path / "db.json"
    path.write_text('{"schema_version": 2, "target": "t", "build_id": "b", "clock_hz": 1, '
                    '"measurements": []}')
    with pytest.raises(vp.ReportError) as raised:
        vp.read_calibration(path)
    assert raised.value.path == "schema_version" and raised.value.line == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(vp.ReportError):
            vp.read_calibration(tmp_path / "absent.json")
