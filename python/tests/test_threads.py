"""Threads: the package releases the interpreter's lock while it reads, queries and calibrates,
so these run at once on one shared report and must give what they give alone."""

from concurrent.futures import ThreadPoolExecutor

import vessa_profile as vp


def test_parallel_queries_agree(generated_path):
    report = vp.read_report(generated_path)
    queries = [{"group_by": "tile", "samples": 10}, {"kind": "compute", "group_by": "phase"}] * 4
    alone = [vp.query(report, **q).groups for q in queries]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda q: vp.query(report, **q).groups, queries))
    for one, other in zip(alone, together):
        assert one.equals(other)


def test_calibration_beside_queries(generated_path):
    # Calibration borrows the report's model for its call; queries running meanwhile wait for
    # it and see the whole report.
    report = vp.read_report(generated_path)
    expected = vp.samples(report)
    database = vp.calibrate([report], target="t", build_id="b")

    def work(i):
        if i % 2:
            return vp.calibrate([report], target="t", build_id="b") == database
        return vp.samples(report).equals(expected)

    with ThreadPoolExecutor(max_workers=4) as pool:
        assert all(pool.map(work, range(16)))


def test_parallel_reads(example_path):
    with ThreadPoolExecutor(max_workers=2) as pool:
        reports = list(pool.map(vp.read_report, [example_path] * 4))
    assert {r.sample_count for r in reports} == {33}
