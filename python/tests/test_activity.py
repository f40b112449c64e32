"""vp.activity: the figures behind pictures, checked against overlaps computed here from
vp.samples, and against the query's own groups."""

import numpy as np
import pytest

import vessa_profile as vp


def busy(frame, starts, lengths):
    """Per bucket, the cycles that the samples in `frame` ran within it."""
    ends = starts + lengths
    offset = frame["offset"].to_numpy(np.int64)[:, None]
    end = frame["end_offset"].to_numpy(np.int64)[:, None]
    overlap = np.minimum(end, ends[None, :].astype(np.int64)) - np.maximum(
        offset, starts[None, :].astype(np.int64))
    return np.clip(overlap, 0, None).sum(axis=0)


CASES = {
    "default": {},
    "compute by tile, limited": {"kind": "compute", "group_by": "tile", "limit": 3},
    "phases": {"group_by": "phase", "phases": [1, 2, 3]},
}


@pytest.mark.parametrize("buckets", [1, 7, 100])
@pytest.mark.parametrize("arguments", CASES.values(), ids=CASES.keys())
def test_figures_agree_with_samples(report_path, arguments, buckets):
    report = vp.read_report(report_path)
    figures = vp.activity(report, buckets=buckets, **arguments)
    result = vp.query(report, **arguments)
    assert figures.result.groups.equals(result.groups)
    assert figures.result.group_count == result.group_count

    starts = figures.buckets["start_cycle"].to_numpy()
    lengths = figures.buckets["length_cycles"].to_numpy()
    assert len(starts) <= min(buckets, result.span_cycles) and lengths.sum() == result.span_cycles
    # Even buckets: none longer than the first, the last no longer either.
    assert (lengths == lengths[0]).sum() >= len(lengths) - 1 and lengths[-1] <= lengths[0]
    filters = {k: v for k, v in arguments.items() if k in ("kind", "phases")}
    frame = vp.samples(report, **filters)
    assert (figures.buckets["busy_cycles"].to_numpy() == busy(frame, starts, lengths)).all()
    for kind in vp.KINDS:
        expected = busy(frame[frame["kind"] == kind], starts, lengths)
        assert (figures.kinds[kind].to_numpy() == expected).all()
    for tile, row in figures.tiles.iterrows():
        assert (row.to_numpy() == busy(frame[frame["tile"] == tile], starts, lengths)).all()
        on_tile = frame[frame["tile"] == tile]
        waits = busy(on_tile[on_tile["kind"].isin(["synchronization", "idle"])], starts, lengths)
        assert (figures.tile_waiting.loc[tile].to_numpy() == waits).all()
    # Every tile has a row, matched or not (the rows above hold zeros for the unmatched).
    assert set(vp.samples(report)["tile"]) <= set(figures.tiles.index)

    # Each group's busy cycles add up to its work, its histogram to its samples.
    assert list(figures.groups.columns) == list(result.groups["name"])
    assert (figures.groups.sum().to_numpy() == result.groups["work_cycles"].to_numpy()).all()
    assert (figures.durations.sum(axis=1).to_numpy() ==
            result.groups["sample_count"].to_numpy()).all()


def test_duration_histogram_by_powers_of_two(example_path):
    figures = vp.activity(vp.read_report(example_path), buckets=4, kind="compute")
    # gemm-f16 runs 4,100 to 8,400 cycles: five samples from 4,096 and three from 8,192.
    gemm = figures.durations.loc["gemm-f16"]
    assert gemm[gemm > 0].to_dict() == {4096: 5, 8192: 3}
    assert list(figures.durations.columns[:4]) == [0, 2, 4, 8]
    assert repr(figures).startswith("4 buckets of 5,500 cycles over a span of 22,000 cycles")


def test_every_tile_has_a_row(example_path):
    # Tile 7 of the example has no sample; a tile filter keeps only the tiles it names.
    report = vp.read_report(example_path)
    figures = vp.activity(report, buckets=10, kind="compute")
    assert 7 in figures.tiles.index and (figures.tiles.loc[7] == 0).all()
    assert (figures.tile_waiting.loc[7] == 0).all()
    only = vp.activity(report, buckets=10, tiles=[2, 7, 9])
    assert list(only.tiles.index) == [2, 7]


@pytest.mark.parametrize("arguments, error", [({"buckets": 0}, ValueError),
                                              ({"buckets": -1}, ValueError),
                                              ({"buckets": "100"}, TypeError),
                                              ({"bucket": 10}, TypeError)])
def test_bad_arguments(example_path, arguments, error):
    with pytest.raises(error):
        vp.activity(vp.read_report(example_path), **arguments)
