"""The costliest compute kernels of a report, by work cycles (the sum of their samples' lengths,
as `vessa-profile query` ranks them), and a bar chart of them when matplotlib is there.

    /usr/bin/python3 examples/top_kernels.py REPORT [COUNT]

Needs the vessa_profile package: installed (see the README's "From Python"), or from a build
tree with PYTHONPATH=build/gcc-release/python.
"""

import io
import sys

import vessa_profile as vp


def main() -> int:
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and not sys.argv[2].isdecimal()):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    try:
        report = vp.read_report(sys.argv[1])
    except vp.ReportError as error:
        print(f"top_kernels: {error}", file=sys.stderr)
        return 2

    # Work cycles, not phase cycles: on many tiles a busy kernel runs on some tile almost all
    # the time, so its phase cycles saturate at the span and rank the top kernels close to noise.
    result = vp.query(report, kind="compute", group_by="kernel", sort_by="work_cycles",
                      limit=count)
    top = result.groups[["name", "sample_count", "work_cycles", "phase_cycles", "p50_cycles",
                         "p95_cycles"]]
    # Kernel and file names come from outside: shown escaped, as the tool shows them.
    print(f"{vp.safe_text(report.name)}: the {len(top)} costliest of {result.group_count} "
          "compute kernels")
    print(top.assign(name=top["name"].map(vp.safe_text)).to_string(index=False))

    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return 0
    figure, axes = plt.subplots(figsize=(8, 0.4 * len(top) + 1.5))
    # Costliest at the top; blue of the Okabe-Ito palette, which colour-blind readers tell apart.
    axes.barh(top["name"][::-1], top["work_cycles"][::-1], color="#0072B2")
    axes.set_xlabel(f"work cycles, summed over tiles (clock {report.clock_hz:,} Hz)")
    axes.set_title(f"Costliest compute kernels of {report.name}")
    figure.tight_layout()
    # Written as the tool writes -o: replaced only once whole, never over the report.
    picture = io.BytesIO()
    figure.savefig(picture, format="png", dpi=120)
    try:
        vp.write_file("top_kernels.png", picture.getvalue(), inputs=[sys.argv[1]])
    except (OSError, ValueError) as error:
        print(f"top_kernels: {error}", file=sys.stderr)
        return 1
    print("bar chart: top_kernels.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
