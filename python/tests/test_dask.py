"""examples/dask_calibration.py on a local Dask cluster of two worker processes: the database it
writes is the tool's `calibrate` output byte for byte, and it warns and refuses as the tool does.
"""

import importlib.util
import os
import shutil
import subprocess

import pytest
from distributed import LocalCluster

from conftest import SOURCE_DIR, tool_path

EXAMPLE = SOURCE_DIR / "examples" / "dask_calibration.py"


@pytest.fixture(scope="module")
def scheduler():
    # Worker processes inherit this process's environment, PYTHONPATH to the built package
    # included.
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                      dashboard_address="127.0.0.1:0") as cluster:
        yield cluster.scheduler_address


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    """Eight generated runs of one build, 4,800 samples each."""
    folder = tmp_path_factory.mktemp("fleet")
    paths = []
    for seed in range(1, 9):
        paths.append(folder / f"run{seed}.json")
        subprocess.run([tool_path(), "generate", "--tiles", "16", "--samples", "300", "--seed",
                        str(seed), "-o", str(paths[-1])], check=True)
    return paths


def run(program, arguments):
    return subprocess.run([*program, *map(str, arguments)], capture_output=True, text=True,
                          check=False, timeout=120)


def messages_of(stderr: str, prefix: str) -> list[str]:
    """The program's own lines of `stderr`, without its name; the tool's warnings also name its
    command. Dask may log beside them, as when a connection times out on a loaded machine."""
    return [line.removeprefix(prefix).replace("warning: calibrate: ", "warning: ")
            for line in stderr.splitlines() if line.startswith(prefix)]


def calibrate_both(tmp_path, reports, *options):
    """The example's and the tool's (status, stderr without the program's name, output file)."""
    outcomes = []
    for program, prefix in ((["/usr/bin/python3", str(EXAMPLE), *options], "dask_calibration: "),
                            ([tool_path(), "calibrate"], "vessa-profile: ")):
        output = tmp_path / f"{len(outcomes)}.json"
        done = run(program, ["--target", "vessa21", "--build-id", "nightly", "-o", output,
                             *reports])
        written = output.read_bytes() if output.exists() else None
        outcomes.append((done.returncode, messages_of(done.stderr, prefix), written))
    return outcomes


@pytest.mark.parametrize("shards", [1, 3])
def test_fleet_database_is_the_tools(scheduler, fleet, tmp_path, shards):
    # A file named twice and a copy under another name each count once, with the tool's
    # warnings, the copy's screen-clearing name escaped; keys split into shards and finished
    # apart give the same bytes.
    copy = tmp_path / "copy\x1b[2J.json"
    shutil.copy(fleet[2], copy)
    reports = [*fleet, fleet[0], copy]
    (status, warned, written), tool = calibrate_both(tmp_path, reports, "--scheduler", scheduler,
                                                     "--shards", str(shards))
    assert (status, warned, written) == tool
    assert status == 0 and written
    assert warned == [f"warning: {fleet[0]} is named twice; it is read once",
                      f"warning: {tmp_path}/copy\\x1b[2J.json has the same content as "
                      f"{fleet[2]}; it is counted once"]


def test_refusals_are_the_tools(scheduler, fleet, tmp_path):
    # A name that would clear the screen is shown escaped in the clocks' message.
    other_clock = tmp_path / "fast\x1b[2J.json"
    subprocess.run([tool_path(), "generate", "--tiles", "2", "--samples", "10", "--clock-hz",
                    "2000000000", "-o", str(other_clock)], check=True)
    broken = tmp_path / "broken.json"
    broken.write_text('{"clock_hz": 1000000000, "tiles": [}')
    for reports, expected_status in (([fleet[0], other_clock, fleet[1]], 1),
                                     ([fleet[0], broken, other_clock], 2)):
        example, tool = calibrate_both(tmp_path, reports, "--scheduler", scheduler)
        assert example == tool == (expected_status, tool[1], None)
        assert len(tool[1]) == 1


def test_own_cluster(fleet, tmp_path):
    # Without a scheduler the example starts a cluster of its own, of --workers processes.
    example, tool = calibrate_both(tmp_path, fleet[:2], "--workers", "2")
    assert example == tool and example[0] == 0


def test_own_cluster_says_a_failure_once(fleet, tmp_path):
    # A worker's failure reaches the client, which reports it; the cluster itself logs nothing.
    missing = tmp_path / "missing.json"
    done = run(["/usr/bin/python3", str(EXAMPLE), "--workers", "2"],
               ["--target", "vessa21", "--build-id", "nightly", "-o", tmp_path / "out.json",
                fleet[0], missing])
    assert done.returncode == 2
    assert done.stderr == f"dask_calibration: {missing}: cannot open: No such file or directory\n"


def load_example():
    found = importlib.util.spec_from_file_location("dask_calibration", EXAMPLE)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    return example


def test_a_worker_reads_under_most_of_its_memory(scheduler):
    """On a worker a read takes most of the worker's memory at most, so that a report too large
    for it stops with the reader's error before Dask ends the worker; elsewhere the default."""
    from distributed import Client

    example = load_example()
    assert example.reading_limit() is None
    with Client(scheduler) as client:
        share = client.submit(example.reading_limit).result()
        limits = [worker["memory_limit"]
                  for worker in client.scheduler_info()["workers"].values()]
    assert share in [int(limit * example.READING_SHARE) for limit in limits]


def test_a_worker_lost_while_reading_is_that_reports_failure(monkeypatch, tmp_path):
    """A report whose reading kills every worker that tries, as one too large for their memory,
    is refused with status 2 and its name, as a report that cannot be read."""
    import distributed

    example = load_example()

    class Lost:
        status = "error"

        def exception(self):
            return distributed.KilledWorker("partial_of_file-1", None, 3)

    class Client:
        def map(self, function, items, **options):
            return [Lost() for _ in items]

    monkeypatch.setattr(distributed, "wait", lambda futures: None)
    path = tmp_path / "bomb.json.zst"
    with pytest.raises(example.Refused) as refused:
        example.calibrate_on(Client(), [str(path)], "vessa21", "nightly", print)
    assert refused.value.status == 2
    assert str(refused.value).startswith(f"{path}: the report could not be read")


def test_output_is_checked_before_any_work(fleet, tmp_path):
    # An output that is one of the reports (through a link) is refused with status 2, one that
    # cannot be written fails with 1, both with the tool's message and before the example reaches
    # for a cluster: the scheduler named here does not exist.
    link = tmp_path / "latest.json"
    link.symlink_to(fleet[1])
    original = fleet[1].read_bytes()
    for output, status in ((link, 2), (tmp_path / "no-such-folder" / "out.json", 1)):
        outcomes = []
        for program, prefix in (
                (["/usr/bin/python3", str(EXAMPLE), "--scheduler", "tcp://127.0.0.1:9"],
                 "dask_calibration: "),
                ([tool_path(), "calibrate"], "vessa-profile: ")):
            done = run(program, ["--target", "vessa21", "--build-id", "nightly", "-o", output,
                                 *fleet[:2]])
            outcomes.append((done.returncode, messages_of(done.stderr, prefix)))
        assert outcomes[0] == outcomes[1], output
        assert outcomes[0][0] == status and len(outcomes[0][1]) == 1, outcomes
    assert fleet[1].read_bytes() == original and link.is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["latest.json"]


def test_an_unreachable_scheduler_fails_with_its_message(monkeypatch, example_path, tmp_path,
                                                        capsys):
    import distributed

    def unreachable(address):
        raise OSError(f"Timed out trying to connect to {address} after 30 s")

    monkeypatch.setattr(distributed, "Client", unreachable)
    output = tmp_path / "out.json"
    status = load_example().main(["--target", "t", "--build-id", "b", "--scheduler",
                                  "tcp://127.0.0.1:1", "-o", str(output), str(example_path)])
    assert status == 1 and os.listdir(tmp_path) == []
    assert capsys.readouterr().err == (
        "dask_calibration: Timed out trying to connect to tcp://127.0.0.1:1 after 30 s\n")


def test_workers_default_to_the_affinity_mask():
    example = load_example()
    allowed = os.sched_getaffinity(0)
    assert example.usable_processors() == len(allowed)
    # As under 'taskset -c N': one processor, whatever the machine has.
    os.sched_setaffinity(0, {min(allowed)})
    try:
        assert example.usable_processors() == 1
    finally:
        os.sched_setaffinity(0, allowed)


@pytest.mark.parametrize("options, message", [
    (["--workers", "0"], "argument --workers: expected a whole number of at least 1, got '0'"),
    (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
     "--workers applies to the cluster started without --scheduler"),
])
def test_worker_count_refusals(tmp_path, options, message):
    done = run(["/usr/bin/python3", str(EXAMPLE), *options],
               ["--target", "t", "--build-id", "b", "-o", tmp_path / "out.json", "run.json"])
    assert done.returncode == 2 and done.stderr.endswith(f"error: {message}\n")
