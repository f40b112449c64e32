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
    assert len(starts) == min(buckets, result.span_cycles) and lengths.sum() == result.span_cycles
    filters = {k: v for k, v in arguments.items() if k in ("kind", "phases")}
    frame = vp.samples(report, **filters)
    assert (figures.buckets["busy_cycles"].to_numpy() == busy(frame, starts, lengths)).all()
    for tile, row in figures.tiles.iterrows():
        assert (row.to_numpy() == busy(frame[frame["tile"] == tile], starts, lengths)).all()
    assert list(figures.tiles.index) == sorted(frame["tile"].unique())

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


@pytest.mark.parametrize("arguments, error", [({"buckets": 0}, ValueError),
                                              ({"buckets": -1}, ValueError),
                                              ({"buckets": "100"}, TypeError),
                                              ({"bucket": 10}, TypeError)])
def test_bad_arguments(example_path, arguments, error):
    with pytest.raises(error):
        vp.activity(vp.read_report(example_path), **arguments)
