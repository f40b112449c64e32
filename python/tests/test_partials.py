"""vp.Partial: pooling a report at a time, merging, finishing and the stored form, against
vp.calibrate and the tool's `calibrate --partial`."""

import copy
import pickle

import pytest

import vessa_profile as vp
from conftest import run_tool


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Three generated runs of one build, and one at another clock."""
    folder = tmp_path_factory.mktemp("partial-runs")
    paths = []
    for seed, clock in ((1, 1_000_000_000), (2, 1_000_000_000), (3, 1_000_000_000),
                        (4, 2_000_000_000)):
        paths.append(folder / f"run{seed}.json")
        run_tool("generate", "--tiles", 6, "--samples", 80, "--seed", seed, "--kernels", 5,
                 "--clock-hz", clock, "-o", paths[-1], parse=False)
    return paths


@pytest.fixture(scope="module")
def reports(runs):
    return [vp.read_report(p) for p in runs]


def test_merge_changes_its_receiver_and_a_copy_keeps_it(reports):
    one, two = vp.partial_of(reports[0]), vp.partial_of(reports[1])
    kept = copy.copy(one)
    assert kept.merge(two) is kept and kept.report_count == 2
    assert one.report_count == 1 and two.report_count == 1
    assert one.merge(two) is one and one == kept


def test_partials_finish_as_calibrate(runs, reports, tmp_path):
    one, two, three = (vp.partial_of(r) for r in reports[:3])
    # Every grouping and order of the merges gives the same partial.
    left = vp.Partial().merge(one).merge(two).merge(three)
    right = vp.Partial().merge(three).merge(vp.Partial().merge(two).merge(one))
    added = vp.Partial().add(reports[2]).add(reports[0]).add(reports[1])
    assert left == right == added
    assert one.report_count == 1 and left.report_count == 3
    assert left.clock_hz == 1_000_000_000
    assert left.sample_count == sum(p.sample_count for p in (one, two, three)) > 0
    assert left.key_count >= one.key_count
    assert sorted(left.digests) == left.digests == sorted(one.digests + two.digests + three.digests)

    database = left.finish("vessa21", "nightly")
    assert database.to_json() == vp.calibrate(reports[:3], target="vessa21",
                                              build_id="nightly").to_json()
    # Finishing leaves the partial as it was.
    assert left == added and left.finish("vessa21", "nightly") == database

    # The stored form is the tool's, and every way back gives the same partial.
    stored = tmp_path / "tool.vcal"
    run_tool("calibrate", "--partial", "-o", stored, *runs[:3], parse=False)
    assert left.to_bytes() == stored.read_bytes()
    written = tmp_path / "package.vcal"
    left.write(written)
    assert written.read_bytes() == stored.read_bytes()
    for back in (vp.Partial.from_bytes(left.to_bytes()), vp.read_partial(stored),
                 pickle.loads(pickle.dumps(left))):
        assert back == left
        assert back.finish("vessa21", "nightly").to_json() == database.to_json()


def test_shards_join_into_the_whole(reports):
    whole = vp.Partial().merge(vp.partial_of(reports[0])).merge(vp.partial_of(reports[1]))
    expected = whole.finish("vessa21", "nightly")
    first, second = (vp.partial_of(r).split(3) for r in reports[:2])
    assert len(first) == 3 and all(s.report_count == 1 for s in first)
    assert sum(s.key_count for s in first) == vp.partial_of(reports[0]).key_count
    finished = [a.merge(b).finish("vessa21", "nightly") for a, b in zip(first, second)]
    # Finished shards travel as pickles and join in any order.
    finished = [pickle.loads(pickle.dumps(d)) for d in reversed(finished)]
    assert vp.join_shards(finished).to_json() == expected.to_json()

    with pytest.raises(vp.CalibrationError, match="not the finished shards"):
        vp.join_shards([expected, expected])
    with pytest.raises(vp.CalibrationError, match="not the finished shards"):
        vp.join_shards([])
    with pytest.raises(ValueError, match="at least 1"):
        whole.split(0)
    with pytest.raises(TypeError, match="CalibrationDatabase"):
        vp.join_shards([whole])


def test_empty_partial():
    empty = vp.Partial()
    assert (empty.clock_hz, empty.report_count, empty.key_count, empty.sample_count,
            empty.digests) == (None, 0, 0, 0, [])
    assert repr(empty) == "<vessa_profile.Partial: 0 reports, 0 keys, 0 compute samples>"
    assert pickle.loads(pickle.dumps(empty)) == empty.merge(vp.Partial()).merge(empty)
    with pytest.raises(vp.CalibrationError, match="at least one profile is required"):
        empty.finish("t", "b")


def test_refusals_leave_partials_as_they_were(reports):
    first, fast = reports[0], reports[3]
    cases = [
        ("same report again", lambda p: p.add(first), "profile already added"),
        ("another clock", lambda p: p.add(fast), "profile clock frequencies differ"),
        ("shared report", lambda p: p.merge(vp.partial_of(first)), "profile already added"),
        ("itself", lambda p: p.merge(p), "profile already added"),
        ("partial at another clock", lambda p: p.merge(vp.partial_of(fast)),
         "profile clock frequencies differ"),
    ]
    for name, act, message in cases:
        partial = vp.partial_of(first)
        before = partial.to_bytes()
        with pytest.raises(vp.CalibrationError) as raised:
            act(partial)
        assert str(raised.value).startswith(message), name
        assert partial.to_bytes() == before, name


def test_stored_form_errors(reports, tmp_path):
    data = vp.partial_of(reports[0]).to_bytes()
    damaged = bytearray(data)
    damaged[len(data) // 2] ^= 0xFF
    cases = [
        ("foreign", b"{\"tiles\": []}"),
        ("truncated", data[: len(data) - 3]),
        ("damaged", bytes(damaged)),
    ]
    for name, content in cases:
        with pytest.raises(vp.ReportError) as raised:
            vp.Partial.from_bytes(content, name=f"{name}.vcal")
        error = raised.value
        assert error.file == f"{name}.vcal" and str(error).startswith(f"{name}.vcal"), name
        # The error crosses processes whole, as a Dask worker's reaches the client.
        again = pickle.loads(pickle.dumps(error))
        assert (type(again), str(again), again.path) == (vp.ReportError, str(error), error.path)
    with pytest.raises(vp.ReportError, match="missing.vcal"):
        vp.read_partial(tmp_path / "missing.vcal")
    with pytest.raises(OSError):
        vp.partial_of(reports[0]).write(tmp_path / "no-such-folder" / "part.vcal")
