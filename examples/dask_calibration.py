#!/usr/bin/python3
"""Calibrates a build from many reports on a Dask cluster, as `vessa-profile calibrate` would.

    /usr/bin/python3 examples/dask_calibration.py --target vessa21 --build-id nightly \\
        -o calibration.json [--scheduler tcp://host:8786 | --workers N] [--shards N] runs/*.json

Each worker reads its reports itself and turns each into a partial calibration; the partials are
merged pairwise in a tree on the workers, a worker finishes the last one, and the client writes
the database, the same file that `vessa-profile calibrate -o` writes. Only partials travel, as
their stored form (the key texts, and the counts as ascending differences, mostly 1 or 2 bytes a
compute sample), and the finished database; never reports. With --shards N every partial is split
by a hash of its keys into N, and each shard is merged and finished on its own, so that no worker
needs all the counts at once; the shards' databases join into the same file. Without --scheduler
a cluster of --workers single-threaded worker processes is started on this machine, by default
one per processor this process may run on (its CPU affinity, as taskset or a container sets it),
its dashboard listening on this machine only unless --dashboard-address says otherwise.

The output is written as the tool writes -o: checked before any work starts (never one of the
reports, under any name; writable), replaced only once whole, links written through, FIFOs and
devices written in place.

Exit status: 0 done, 1 the reports cannot be calibrated together (different clocks), the cluster
cannot be reached or the output cannot be written, 2 a usage error (the output is one of the
reports) or a report that cannot be read. The workers need the vessa_profile package and the report paths as given here (a shared
file system).
"""

from __future__ import annotations

import argparse
import logging
import operator
import os
import sys
import warnings
from typing import Callable, Sequence

import vessa_profile as vp

PROGRAM = "dask_calibration"
EXIT_FAILURE = 1
EXIT_USAGE = 2


class Refused(Exception):
    """The run stops with this exit status, after the message."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


def distinct_files(paths: Sequence[str], warn: Callable[[str], None]) -> list[str]:
    """The paths without a second name for a file already named (same device and inode), as the
    tool reads each file once. Paths that cannot be examined are kept; reading them says why."""
    seen: dict[tuple[int, int], str] = {}
    distinct = []
    for path in paths:
        try:
            status = os.stat(path)
        except OSError:
            distinct.append(path)
            continue
        identity = (status.st_dev, status.st_ino)
        if identity in seen:
            earlier = seen[identity]
            warn(f"{vp.safe_text(path)} is named twice; it is read once" if path == earlier
                 else f"{vp.safe_text(path)} is the same file as {vp.safe_text(earlier)}; it is "
                 "read once")
            continue
        seen[identity] = path
        distinct.append(path)
    return distinct


# --- what the workers run ----------------------------------------------------------------------


# The share of a worker's memory that reading a report may take: the rest is the worker's own,
# and Dask ends a worker that passes 95 % of its memory.
READING_SHARE = 0.8


def reading_limit() -> int | None:
    """The memory limit of a read on this worker: most of the worker's memory, when Dask gives it
    a limit, so that a report too large for it (a compressed-stream bomb among them) stops with
    the reader's error before Dask ends the worker; None (the reader's default, most of the
    machine's memory available) otherwise."""
    from distributed import get_worker

    try:
        limit = get_worker().memory_manager.memory_limit
    except ValueError:  # not on a worker
        return None
    return int(limit * READING_SHARE) if limit else None


def partial_of_file(path: str) -> tuple[vp.Partial, list[str]]:
    """The partial of the report at `path`, read on the worker, and the reader's warnings (the
    client shows them; a worker's standard error is nobody's)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        report = vp.read_report(path, threads=1, memory_limit=reading_limit())
    partial = vp.partial_of(report)
    return partial, [str(w.message) for w in caught]


def identity_of(leaf: tuple[vp.Partial, list[str]]) -> tuple[int, str, list[str]]:
    """What the client needs of a report's partial to check it: its clock, its digest and the
    reader's warnings; a few dozen bytes."""
    partial, messages = leaf
    return partial.clock_hz, partial.digests[0], messages


def partial_in(part) -> vp.Partial:
    """The partial itself, or the partial of a report's (partial, warnings)."""
    return part[0] if isinstance(part, tuple) else part


def merged(first, second) -> vp.Partial:
    """A new partial of everything in both, each a partial or a report's (partial, warnings).
    The inputs stay as they were: Dask may hand them to other tasks too."""
    result = vp.Partial()
    for part in (first, second):
        result.merge(partial_in(part))
    return result


def shards_of(part, shards: int) -> list[vp.Partial]:
    """A report's partial (or a partial) split into `shards` by key."""
    return partial_in(part).split(shards)


def finished(part, target: str, build_id: str) -> vp.CalibrationDatabase:
    """The database of a partial, or of a report's (partial, warnings): finished on the worker
    that holds it, so that only the database, a few dozen bytes a key, reaches the client."""
    return partial_in(part).finish(target, build_id)


# --- the client --------------------------------------------------------------------------------


def clock_mismatch(clocks: list[tuple[str, int]]) -> str:
    """The tool's message for reports at different clocks: each clock with the first report at
    it."""
    by_clock: dict[int, list[str]] = {}
    for name, clock_hz in clocks:
        by_clock.setdefault(clock_hz, []).append(name)
    parts = []
    for clock_hz, names in by_clock.items():
        more = f" (and {len(names) - 1} more)" if len(names) > 1 else ""
        parts.append(f"{vp.safe_text(names[0])}{more} at {clock_hz:,} Hz")
    return "profile clock frequencies differ: " + ", ".join(parts)


def calibrate_on(client, paths: Sequence[str], target: str, build_id: str,
                 warn: Callable[[str], None], shards: int = 1) -> vp.CalibrationDatabase:
    """The database of the reports at `paths`, read and pooled on the workers of `client`, in
    `shards` shards of keys.
    Raises Refused for a report that cannot be read (the first in order) and for differing
    clocks; warns of repeated files and repeated content, which count once."""
    from distributed import KilledWorker, wait

    paths = distinct_files(paths, warn)
    # pure=False: a file's content may change between runs, so a result is never reused by name.
    leaves = client.map(partial_of_file, paths, pure=False)
    identities = client.map(identity_of, leaves)
    wait(identities)
    for path, future in zip(paths, identities):
        if future.status == "error":
            error = future.exception()
            if isinstance(error, vp.ReportError):
                raise Refused(EXIT_USAGE, str(error))
            if isinstance(error, KilledWorker):
                # The workers that read it died, as of a report too large for their memory.
                raise Refused(EXIT_USAGE, f"{vp.safe_text(path)}: the report could not be read: "
                              "every worker that read it was lost")
            raise error

    # Checked here, in command-line order, so that the warnings and refusals are the tool's; a
    # report whose content came before is left out of the tree, as merging it would be refused.
    kept = []
    clocks: list[tuple[str, int]] = []
    first_named: dict[str, str] = {}
    for path, leaf, (clock_hz, digest, messages) in zip(paths, leaves,
                                                        client.gather(identities)):
        for message in messages:
            warn(message)
        clocks.append((path, clock_hz))
        if clock_hz != clocks[0][1]:
            continue
        if digest in first_named:
            warn(f"{vp.safe_text(path)} has the same content as "
                 f"{vp.safe_text(first_named[digest])}; it is counted once")
            continue
        first_named[digest] = path
        kept.append(leaf)
    del identities, leaves
    if any(clock_hz != clocks[0][1] for _, clock_hz in clocks):
        raise Refused(EXIT_FAILURE, clock_mismatch(clocks))

    def merge_tree(level: list):
        # Pairwise, a level at a time: log2(n) levels. The scheduler runs each merge where its
        # inputs are, and a partial is released once nothing refers to it.
        while len(level) > 1:
            pairs = [client.submit(merged, level[i], level[i + 1])
                     for i in range(0, len(level) - 1, 2)]
            level = pairs + level[len(pairs) * 2:]
        return level[0]

    if shards == 1:
        return client.submit(finished, merge_tree(kept), target, build_id).result()
    # Every report's partial is split by key where it lies; each shard has a merge tree and a
    # finish of its own, so no worker holds more than about 1/shards of the counts.
    splits = [client.submit(shards_of, leaf, shards) for leaf in kept]
    databases = []
    for shard in range(shards):
        parts = [client.submit(operator.getitem, split, shard) for split in splits]
        databases.append(client.submit(finished, merge_tree(parts), target, build_id))
    return vp.join_shards(client.gather(databases))


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text!r}")
    return value


def usable_processors() -> int:
    """The processors this process may run on: its CPU affinity, which taskset, a container or a
    batch system may set below the machine's count (os.cpu_count() ignores it)."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Pool the compute samples of reports of one build into per-kernel cycle "
        "statistics on a Dask cluster; the database is the one `vessa-profile calibrate` writes.",
    )
    parser.add_argument("--target", required=True, help="The target the database is for")
    parser.add_argument("--build-id", required=True, help="The build the reports ran")
    parser.add_argument("-o", "--output", required=True,
                        help="The database file (.gz or .zst: compressed)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="A running cluster's scheduler, e.g. tcp://host:8786; without it, "
                        "a cluster of --workers processes on this machine")
    parser.add_argument("--workers", type=positive, metavar="N",
                        help="Worker processes of the cluster started without --scheduler "
                        "(default: the processors this process may run on, "
                        f"{usable_processors()} here)")
    parser.add_argument("--dashboard-address", default="127.0.0.1:0", metavar="ADDRESS",
                        help="Where the dashboard of the cluster started without --scheduler "
                        "listens (default 127.0.0.1:0: this machine only, on a free port; "
                        "e.g. :8787 for every interface)")
    parser.add_argument("--shards", type=positive, default=1, metavar="N",
                        help="Split the keys into N shards, merged and finished on their own, "
                        "when all counts together outgrow one worker's memory (default 1)")
    parser.add_argument("reports", nargs="+", metavar="REPORT",
                        help="Report files, as the workers see them")
    options = parser.parse_args(argv)
    if options.scheduler and options.workers is not None:
        parser.error("--workers applies to the cluster started without --scheduler")

    def warn(message: str) -> None:
        print(f"{PROGRAM}: warning: {message}", file=sys.stderr)

    # Before any work, as the tool does: an output that is one of the reports is refused, and
    # one that cannot be written fails now rather than after the whole calibration.
    try:
        output = vp.OutputFile(options.output, inputs=options.reports)
    except ValueError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as error:
        print(f"{PROGRAM}: {error.strerror}", file=sys.stderr)
        return EXIT_FAILURE

    from distributed import Client, LocalCluster

    try:
        if options.scheduler:
            with Client(options.scheduler) as client:
                database = calibrate_on(client, options.reports, options.target,
                                        options.build_id, warn, options.shards)
        else:
            # The dashboard on a free port by default: the usual one, 8787, may be another
            # cluster's.
            # The cluster's own logs stay quiet: a task's failure, such as a report that cannot be
            # read, reaches the client, which reports it once, and a worker whose heartbeat meets
            # the scheduler already closed at shutdown is no news to the user.
            workers = options.workers or usable_processors()
            with LocalCluster(n_workers=workers, processes=True,
                              threads_per_worker=1, silence_logs=logging.CRITICAL,
                              dashboard_address=options.dashboard_address) as cluster, \
                    Client(cluster) as client:
                database = calibrate_on(client, options.reports, options.target,
                                        options.build_id, warn, options.shards)
    except Refused as refused:
        output.discard()
        print(f"{PROGRAM}: {refused}", file=sys.stderr)
        return refused.status
    except OSError as error:
        # The cluster could not be reached, or failed under the calibration.
        output.discard()
        print(f"{PROGRAM}: {vp.safe_text(str(error))}", file=sys.stderr)
        return EXIT_FAILURE
    try:
        output.write(database.to_json())
        output.commit()
    except OSError as error:
        print(f"{PROGRAM}: {error.strerror}", file=sys.stderr)
        return EXIT_FAILURE
    return 0


if __name__ == "__main__":
    sys.exit(main())
