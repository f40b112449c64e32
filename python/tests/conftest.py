"""Fixtures of the package's tests: the tool built beside the package, the example report, and
small reports from the tool's generator. CTest sets VESSA_PROFILE_TOOL and VESSA_SOURCE_DIR."""

import json
import os
import subprocess
from pathlib import Path

import pandas as pd
import pytest

SOURCE_DIR = Path(os.environ.get("VESSA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "report.json"


def tool_path() -> str:
    tool = os.environ.get("VESSA_PROFILE_TOOL")
    if not tool:
        pytest.fail("VESSA_PROFILE_TOOL names no tool; run the tests through CTest")
    return tool


def run_tool(*arguments, parse=True):
    """The tool's standard output for `arguments`, parsed as JSON unless `parse` is false."""
    done = subprocess.run(
        [tool_path(), *map(str, arguments)], capture_output=True, text=True, check=False
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout) if parse else done.stdout


def tool_filters(arguments: dict) -> list[str]:
    """The tool's options for the package's query keyword arguments."""
    options = []
    for name, value in arguments.items():
        if name in ("tiles", "phases"):
            numbers = [value] if isinstance(value, int) else list(value)
            options += [f"--{name[:-1]}", ",".join(map(str, numbers))]
        elif name == "metadata":
            pairs = value.items() if isinstance(value, dict) else value
            for key, entry in pairs:
                options += ["--metadata", key if entry is None else f"{key}={entry}"]
        elif name == "sort_by":
            options += ["--sort-by", value.replace("_", "-")]
        else:
            options += [f"--{name.replace('_', '-')}", str(value)]
    return options


def assert_rows(frame: pd.DataFrame, rows: list[dict]):
    """`frame` holds `rows` (records of the tool's JSON output), column by column, exactly."""
    expected = pd.DataFrame(rows, columns=list(frame.columns))
    pd.testing.assert_frame_equal(frame, expected, check_dtype=False, check_index_type=False,
                                  check_categorical=False)


@pytest.fixture(scope="session")
def example_path() -> Path:
    return EXAMPLE


@pytest.fixture(scope="session")
def generated_path(tmp_path_factory) -> Path:
    """A realistic report: wrapped counters, Zipf kernels, merged invocations, 4,800 samples."""
    path = tmp_path_factory.mktemp("reports") / "generated.json"
    run_tool("generate", "--tiles", 24, "--samples", 200, "--seed", 5, "--kernels", 12,
             "--phases", 6, "-o", path, parse=False)
    return path


@pytest.fixture(scope="session", params=["example", "generated"])
def report_path(request, example_path, generated_path) -> Path:
    return example_path if request.param == "example" else generated_path
