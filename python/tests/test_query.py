"""vp.query against the tool's `query --format json` on the same report, and its arguments."""

import io

import pytest

import vessa_profile as vp
from conftest import assert_rows, run_tool, tool_filters

# Queries that reach every filter, every grouping and the limits; sort orders whose ties and
# names mean the same to the tool and the library.
CASES = {
    "default": {},
    "compute by tile": {"kind": "compute", "group_by": "tile", "samples": 5},
    "tiles and phases": {"tiles": [0, 1, 5, 9], "phases": range(1, 4), "group_by": "phase"},
    "metadata dict": {"metadata": {"block": "2"}, "group_by": "operation"},
    "metadata pairs": {"metadata": [("kernelSpec", None), ("block", "0")], "group_by": "kind"},
    "by metadata value": {"group_by": "metadata", "metadata_key": "block", "sort_by": "samples"},
    "at an instant": {"at": 5000, "group_by": "operation", "samples": 3},
    "kernel and operation": {"kernel": "", "operation": "a", "sort_by": "work_cycles"},
    "limited": {"sort_by": "maximum_cycles", "limit": 2, "samples": 4},
}


@pytest.mark.parametrize("arguments", CASES.values(), ids=CASES.keys())
def test_query_agrees_with_tool(report_path, arguments):
    report = vp.read_report(report_path)
    result = vp.query(report, **arguments)
    # vp.query orders as the library does, by phase cycles; the tool by work cycles.
    tool_arguments = {"sort_by": "phase_cycles", **arguments}
    expected = run_tool("query", "--format", "json", *tool_filters(tool_arguments), report_path)

    assert_rows(result.groups, expected["groups"])
    # The tool's JSON keeps the library's names of a listed sample's tile and length.
    spelling = {"physical_tile": "tile", "duration": "length"}
    assert_rows(result.samples, [{spelling.get(key, key): value for key, value in row.items()}
                                 for row in expected["samples"]])
    assert (result.clock_hz, result.tile_count, result.total_samples, result.matched_samples,
            result.span_cycles, result.span_ms, result.at, result.group_count) == (
        expected["clock_hz"], expected["tile_count"], expected["sample_count"],
        expected["matched_sample_count"], expected["profile_span_cycles"],
        expected["profile_span_ms"], expected["at_offset"], expected["group_count"])


def test_columns_are_the_json_members(example_path):
    result = vp.query(vp.read_report(example_path), samples=1)
    assert list(result.groups.columns) == [
        "name", "dimensions", "sample_count", "tile_count", "phase_count", "phase_cycles",
        "phase_ms", "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
        "p95_cycles", "maximum_cycles", "first_offset", "last_offset"]
    assert list(result.samples.columns) == [
        "tile", "offset", "length", "kind", "kernel", "operation", "phase", "epoch", "metadata"]
    assert result.groups["phase_cycles"].dtype == "uint64"
    assert result.groups["first_offset"].dtype == "int64"


def test_listed_samples_are_the_sample_frame_rows(generated_path):
    # The same columns with the same names and types as vp.samples, and the same values.
    report = vp.read_report(generated_path)
    listed = vp.query(report, samples=25).samples
    longest = vp.samples(report, order="length", limit=25)
    shared = [name for name in listed.columns if name != "metadata"]
    key = ["tile", "offset"]
    left = listed[shared].sort_values(key).reset_index(drop=True)
    right = longest[shared].sort_values(key).reset_index(drop=True)
    for name in shared:
        assert left[name].dtype.kind == right[name].dtype.kind, name
        assert list(left[name].astype(str)) == list(right[name].astype(str)), name


def test_sort_by_name_is_byte_order(generated_path):
    # The library's order, which puts "phase 10/0" before "phase 2/0"; the tool's table shows
    # numbers by value instead.
    names = list(vp.query(vp.read_report(generated_path), group_by="phase", sort_by="name")
                 .groups["name"])
    assert names == sorted(names, key=lambda name: name.encode())


def test_empty_answer(example_path):
    result = vp.query(vp.read_report(example_path), kernel="no such kernel", samples=3)
    assert result.matched_samples == 0 and result.group_count == 0
    assert result.groups.empty and result.samples.empty
    assert "name" in result.groups.columns


def test_repr_and_html(example_path):
    result = vp.query(vp.read_report(example_path), limit=1)
    text = repr(result)
    assert text.startswith("33 samples on 5 tiles, span 22,000 cycles")
    assert "33 matched, 4 groups, the first 1 shown" in text and "gemm-f16" in text
    page = result._repr_html_()
    assert page.startswith("<p>") and "<table" in page and "gemm-f16" in page
    # Without a clock the span has no time scale, rather than 0 ms.
    clockless = example_path.read_text().replace('"clock_hz": 1500000000', '"clock_hz": 0')
    text = repr(vp.query(vp.read_report(io.BytesIO(clockless.encode()))))
    assert text.startswith("33 samples on 5 tiles, span 22,000 cycles (no time scale: "
                           "clock_hz is 0)\n")


def test_repr_escapes_what_acts_on_a_terminal(example_path):
    # A kernel that clears the screen, starts a C1 control sequence and reverses what follows.
    text = example_path.read_text().replace("gemm-f16", "\\u001b[2J\\u009b31m\\u202egemm")
    result = vp.query(vp.read_report(io.BytesIO(text.encode())))
    assert "\x1b[2J\x9b31m\u202egemm" in set(result.groups["name"])
    for shown in (repr(result), result._repr_html_()):
        assert not any(c in shown for c in "\x1b\x9b\u202e")
        assert "\\x1b[2J\\u{009b}31m\\u{202e}gemm" in shown


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        ({"kernal": "gemm"}, TypeError, ["'kernal'", "did you mean 'kernel'", "group_by"]),
        ({"kind": "Compute"}, ValueError, ["kind", "'Compute'", "exchange, compute"]),
        ({"kind": 1}, TypeError, ["kind", "str"]),
        ({"group_by": "kernels"}, ValueError, ["group_by", "kind, kernel, operation"]),
        ({"sort_by": "phase-cycles"}, ValueError, ["sort_by", "phase_cycles, work_cycles"]),
        ({"group_by": "metadata"}, ValueError, ["metadata_key"]),
        ({"metadata_key": "block"}, ValueError, ["metadata_key", "group_by='metadata'"]),
        ({"tiles": [1, -2]}, ValueError, ["tiles[1]", "-2", "0 to 4294967295"]),
        ({"tiles": "4-7"}, TypeError, ["tiles", "iterable of ints"]),
        ({"phases": [1.5]}, TypeError, ["phases[0]", "int"]),
        ({"tiles": True}, TypeError, ["tiles", "bool"]),
        ({"at": -1}, ValueError, ["at", "out of range"]),
        ({"limit": 2**64}, ValueError, ["limit"]),
        ({"samples": None}, TypeError, ["samples", "int"]),
        ({"metadata": "block=1"}, TypeError, ["metadata", "dict"]),
        ({"metadata": [("block",)]}, TypeError, ["metadata[0]", "pair"]),
        ({"metadata": {"block": 1}}, TypeError, ["metadata['block']", "str"]),
        # A lone surrogate has no UTF-8 form: named, not a dump of the constructor's overloads.
        ({"kernel": "\ud800"}, ValueError, ["kernel", "'\\ud800'", "index 0", "surrogate"]),
        ({"operation": "ab\udfff"}, ValueError, ["operation", "index 2"]),
        ({"metadata": {"block": "\udc80"}}, ValueError, ["metadata['block']", "surrogate"]),
        ({"metadata": {"\ud83d": "1"}}, ValueError, ["metadata name '\\ud83d'"]),
        ({"group_by": "metadata", "metadata_key": "\udc00"}, ValueError, ["metadata_key"]),
    ],
)
def test_bad_arguments(example_path, arguments, error, words):
    report = vp.read_report(example_path)
    with pytest.raises(error) as raised:
        vp.query(report, **arguments)
    for word in words:
        assert word in str(raised.value)


def test_not_a_report():
    with pytest.raises(TypeError, match="expected a Report"):
        vp.query("examples/report.json")
