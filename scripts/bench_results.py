"""Reading Google Benchmark JSON results, shared by bench_ratios.py and bench-compare.sh."""
import json


def fastest_runs(paths):
    """The fastest repetition of each benchmark in the files, by run name, in CPU time.

    On a shared machine interference only ever adds time, so the minimum is the steadiest
    estimate, and CPU time leaves out the time the process waited for a core.
    """
    fastest = {}
    for path in paths:
        with open(path) as file:
            text = file.read()
        # A filter that matches nothing in one executable leaves its results file empty.
        if not text.strip():
            continue
        for run in json.loads(text)["benchmarks"]:
            if run.get("run_type") != "iteration":
                continue
            name = run["run_name"]
            if name not in fastest or run["cpu_time"] < fastest[name]["cpu_time"]:
                fastest[name] = run
    return fastest
