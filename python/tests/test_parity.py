"""The tool and the package show the same things the same way: verdicts and their names, the
columns of groups and of compared rows. Each front end is run on the same reports and the
outputs compared; the names are written once, in the library both link."""

import csv
import io
import json

import pytest

import vessa_profile as vp
from conftest import run_tool


@pytest.fixture(scope="module")
def zero_base_paths(example_path, tmp_path_factory):
    """The example, and a copy in which relu-f16 goes from zero-length samples to real ones and
    add-f16 grows by 20 %: a row with a zero base, a slower row and rows within the threshold."""
    report = json.loads(example_path.read_text())
    base = json.loads(json.dumps(report))
    for tile in base["tiles"]:
        for sample in tile["samples"]:
            if sample["step"].get("kernel") == "relu-f16":
                sample["end_cycle"] = sample["start_cycle"]
    for tile in report["tiles"]:
        for sample in tile["samples"]:
            if sample["step"].get("kernel") == "add-f16":
                length = (sample["end_cycle"] - sample["start_cycle"]) % 2**32
                sample["end_cycle"] = (sample["start_cycle"] + length * 6 // 5) % 2**32
    directory = tmp_path_factory.mktemp("parity")
    (directory / "base.json").write_text(json.dumps(base))
    (directory / "new.json").write_text(json.dumps(report))
    return directory / "base.json", directory / "new.json"


def csv_rows(text: str) -> list[dict]:
    return list(csv.DictReader(io.StringIO(text)))


def test_diff_verdicts_and_columns_agree(zero_base_paths):
    base_path, new_path = zero_base_paths
    tool = csv_rows(run_tool("diff", "--format", "csv", base_path, new_path, parse=False))
    rows = vp.compare(vp.query(vp.read_report(base_path)), vp.query(vp.read_report(new_path))).rows
    assert [row["verdict"] for row in tool] == list(rows["verdict"])
    assert "from_zero" in list(rows["verdict"])
    assert "slower" in list(rows["verdict"])
    assert list(tool[0].keys()) == list(rows.columns)


def test_database_diff_verdicts_and_columns_agree(zero_base_paths, tmp_path):
    base_path, new_path = zero_base_paths
    databases = []
    for name, path in (("base", base_path), ("new", new_path)):
        database = tmp_path / f"{name}.json"
        run_tool("calibrate", "--target", "t", "--build-id", name, "-o", database, path,
                 parse=False)
        databases.append(database)
    tool = csv_rows(run_tool("diff", "--format", "csv", *databases, parse=False))
    rows = vp.compare(vp.read_calibration(databases[0]), vp.read_calibration(databases[1])).rows
    assert [row["verdict"] for row in tool] == list(rows["verdict"])
    # The package keeps a row's dimensions in one column, which the tool's CSV spreads out.
    figure_columns = [name for name in tool[0] if name.endswith(("_base", "_new", "_ratio",
                                                                  "_difference"))]
    assert figure_columns == [name for name in rows.columns if name in figure_columns]
    assert len(figure_columns) == len([name for name in rows.columns
                                       if name.endswith(("_base", "_new", "_ratio",
                                                         "_difference"))])


def test_group_columns_agree(example_path):
    tool = csv_rows(run_tool("query", "--format", "csv", example_path, parse=False))
    groups = vp.query(vp.read_report(example_path)).groups
    statistics = [name for name in tool[0] if name != "name"]
    assert statistics == [name for name in groups.columns if name not in ("name", "dimensions")]
    assert [row["name"] for row in tool] == list(groups["name"])
