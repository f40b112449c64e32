"""Placement along the execution order (long_run=True), and the TimelineWarning that says, as the
tool does, when a report's samples may be placed where they did not run."""

import io
import json
import subprocess
import warnings

import pytest

import vessa_profile as vp

from conftest import EXAMPLE, tool_path


def _report(tiles, name="run.json"):
    """A report of (physical tile, [(start, end), ...]) tiles at 1.85 GHz, read from memory."""
    text = json.dumps({
        "clock_hz": 1_850_000_000,
        "tiles": [
            {
                "physical_tile": tile,
                "samples": [
                    {"start_cycle": start % 2**32, "end_cycle": end % 2**32,
                     "step": {"kind": "compute", "kernel": "k"}}
                    for start, end in samples
                ],
            }
            for tile, samples in tiles
        ],
    })
    source = io.BytesIO(text.encode())
    source.name = name
    return vp.read_report(source), text


# Six back-to-back samples of 10^9 cycles: 3.2 s at 1.85 GHz, longer than one counter period.
LONG_RUN = [(0, [(i * 10**9, (i + 1) * 10**9) for i in range(6)])]


def _timeline_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if w.category is vp.TimelineWarning]


def test_long_run_places_the_sixth_sample_after_the_fifth():
    report, _ = _report(LONG_RUN)
    frame, said = _timeline_warnings(lambda: vp.samples(report))
    assert frame["offset"].tolist()[-1] == 705_032_704
    assert said == [
        "run.json: tile 0's sample 5 (tiles[0].samples[5].start_cycle) goes backwards on the "
        "timeline: the run is longer than 2^32 cycles (2.32 s at this clock), or its samples are "
        "out of order; long_run=True places each tile's samples along its execution order"
    ]
    for call in (
        lambda: vp.samples(report, long_run=True)["offset"].tolist(),
        lambda: vp.sample_metadata(report, long_run=True),
        lambda: vp.query(report, long_run=True).span_cycles,
        lambda: vp.activity(report, buckets=6, long_run=True).result.span_cycles,
    ):
        result, said = _timeline_warnings(call)
        assert said == []
        if isinstance(result, list):
            assert result == [i * 10**9 for i in range(6)]
        elif isinstance(result, int):
            assert result == 6 * 10**9


def test_long_run_activity_counts_kinds_and_tiles_past_the_counter_period():
    report, _ = _report(LONG_RUN)
    figures, _ = _timeline_warnings(lambda: vp.activity(report, buckets=6, long_run=True))
    # One compute sample of 10^9 cycles in each bucket, the last ones past 2^32 cycles.
    each = [10**9] * 6
    assert figures.kinds["compute"].tolist() == each
    assert (figures.kinds.drop(columns="compute") == 0).all().all()
    assert figures.tiles.loc[0].tolist() == each and (figures.tile_waiting.loc[0] == 0).all()


def test_query_and_activity_warn_as_the_tool_does(tmp_path):
    # An overlap on tile 1, and a second sample on tile 2 that starts before its first.
    report, text = _report([(1, [(0, 100), (50, 150)]), (2, [(5000, 6000), (1000, 2000)])])
    _, from_query = _timeline_warnings(lambda: vp.query(report))
    _, from_activity = _timeline_warnings(lambda: vp.activity(report))
    assert from_query == from_activity
    assert len(from_query) == 2
    assert issubclass(vp.TimelineWarning, UserWarning)

    path = tmp_path / "run.json"
    path.write_text(text)
    done = subprocess.run([tool_path(), "query", str(path)], capture_output=True, text=True,
                          check=False)
    tool_said = [line.removeprefix(f"vessa-profile: warning: {path}: ")
                 for line in done.stderr.splitlines()]
    # The same words, but for how each offers placement along the execution order.
    assert [
        said.removeprefix("run.json: ").replace("long_run=True", "--long-run")
        for said in from_query
    ] == tool_said


def test_a_healthy_report_does_not_warn_and_long_run_is_checked():
    report = vp.read_report(EXAMPLE)
    _, said = _timeline_warnings(lambda: vp.query(report))
    assert said == []
    with pytest.raises(TypeError, match="long_run"):
        vp.query(report, long_run="yes")
