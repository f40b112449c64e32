"""vp.read_report: paths and file-like objects through the tool's reader, its errors and its
warnings."""

import gzip
import io
import json
import os
import subprocess
import sys
import warnings

import pytest

import vessa_profile as vp
from conftest import tool_path

# A kind spelt with a capital, and a kernel member misspelt twice.
BAD_KIND = '{"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [\n' \
           '{"start_cycle": 0, "end_cycle": 1, "step": {"operation": "x", "kind": "Compute"}}]}]}'
MISSPELT = '{"clock_hz": 7, "tiles": [{"physical_tile": 3, "samples": [' \
           '{"start_cycle": 0, "end_cycle": 5, "step": {"operation": "x", "kind": "compute", ' \
           '"kernal": "k"}}, ' \
           '{"start_cycle": 5, "end_cycle": 9, "step": {"operation": "y", "kind": "compute", ' \
           '"kernal": "k"}}]}]}'


def test_sources_read_alike(example_path, tmp_path):
    text = example_path.read_bytes()
    compressed = tmp_path / "report.json.gz"
    compressed.write_bytes(gzip.compress(text))
    sources = [str(example_path), example_path, compressed, io.BytesIO(text),
               io.StringIO(text.decode()), io.BytesIO(gzip.compress(text))]
    expected = vp.query(vp.read_report(example_path), samples=3).groups
    for source in sources:
        report = vp.read_report(source, threads=1)
        assert (report.clock_hz, report.tile_count, report.sample_count) == (1_500_000_000, 5, 33)
        assert vp.query(report, samples=3).groups.equals(expected)
    assert repr(vp.read_report(example_path)).endswith(
        "5 tiles, 33 samples at 1,500,000,000 Hz>")


def test_error_names_file_place_and_member(tmp_path):
    path = tmp_path / "run.json"
    path.write_text(BAD_KIND)
    with pytest.raises(vp.ReportError) as raised:
        vp.read_report(path)
    error = raised.value
    assert (error.file, error.line, error.path) == (str(path), 2, "tiles[0].samples[0].step.kind")
    assert error.message.startswith('unknown kind "Compute"') and error.column > 0
    assert str(error) == f"{path}:2:{error.column}: tiles[0].samples[0].step.kind: {error.message}"
    with pytest.raises(vp.ReportError, match="<stream>:2:"):
        vp.read_report(io.StringIO(BAD_KIND))


def test_a_hostile_file_name_reads_and_is_escaped_where_shown(example_path, tmp_path):
    # Not UTF-8, and a screen-clearing escape: os.fsdecode's str and the bytes both open it.
    raw = os.fsencode(tmp_path) + b"/run\xff\x1b[2J.json"
    shown = f"{tmp_path}/run\\xff\\x1b[2J.json"
    with open(raw, "w") as out:
        out.write(MISSPELT)
    for path in (os.fsdecode(raw), raw):
        assert vp.safe_text(path) == shown
        with pytest.warns(vp.UnknownMemberWarning) as warned:
            report = vp.read_report(path)
        assert os.fsencode(report.name) == raw
        assert str(warned[0].message).startswith(f"{shown}: unknown member")
    with open(raw, "w") as out:
        out.write(BAD_KIND)
    with pytest.raises(vp.ReportError) as raised:
        vp.read_report(os.fsdecode(raw))
    assert os.fsencode(raised.value.file) == raw and str(raised.value).startswith(f"{shown}:2:")


def test_a_nul_in_a_path_is_refused_as_open_refuses_it(example_path):
    # The C library would stop at the NUL and open another file, the report itself here.
    cut_short = f"{example_path}\0.gz"
    for reader in (vp.read_report, vp.read_calibration, vp.read_partial):
        for path in (cut_short, os.fsencode(cut_short)):
            with pytest.raises(ValueError, match="embedded null byte"):
                reader(path)


def test_missing_file(tmp_path):
    with pytest.raises(vp.ReportError) as raised:
        vp.read_report(tmp_path / "absent.json")
    assert raised.value.line == 0 and "absent.json" in str(raised.value)


def test_unknown_member_warns_once_or_is_refused():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        report = vp.read_report(io.StringIO(MISSPELT))
    assert report.sample_count == 2
    assert [str(w.message) for w in caught] == [
        '<stream>: unknown member "kernal" ignored, 2 times (first at '
        'tiles[0].samples[0].step.kernal); strict=True refuses it']
    assert caught[0].category is vp.UnknownMemberWarning
    with pytest.raises(vp.ReportError, match="kernal"):
        vp.read_report(io.StringIO(MISSPELT), strict=True)
    # Past the first few names, the rest are counted.
    many = {"clock_hz": 1, "tiles": [], **{f"extra{i}": 0 for i in range(1234)}}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vp.read_report(io.StringIO(json.dumps(many)))
    assert len(caught) == 11
    assert str(caught[-1].message) == "<stream>: and 1,224 more unknown members ignored"


@pytest.mark.parametrize(
    "source, arguments, error",
    [
        (42, {}, TypeError),
        (io.StringIO("{}"), {"threads": -1}, ValueError),
        (io.StringIO(json.dumps({"clock_hz": 1})), {}, vp.ReportError),
        (io.StringIO("not json"), {}, vp.ReportError),
    ],
)
def test_bad_sources(source, arguments, error):
    with pytest.raises(error):
        vp.read_report(source, **arguments)


class EndlessStream:
    """A file-like object whose content never ends: only a read in pieces can stop."""

    def __init__(self):
        self.given = 0

    def read(self, size=-1):
        assert size > 0, "read whole"
        self.given += size
        return b" " * size


def test_a_stream_is_read_under_the_memory_limit(example_path):
    stream = EndlessStream()
    with pytest.raises(vp.ReportMemoryError) as raised:
        vp.read_report(stream, memory_limit=3 << 20)
    assert str(raised.value) == ("<stream>: the report does not fit in the memory available "
                                 "(3 MiB): reading stopped after 4 MiB of it")
    assert stream.given <= 4 << 20
    # A memory error is also a report error, without a place in the text.
    assert isinstance(raised.value, MemoryError) and raised.value.line == 0
    with pytest.raises(vp.ReportMemoryError, match="does not fit in the memory available"):
        vp.read_report(io.BytesIO(example_path.read_bytes()), memory_limit=1000)
    with pytest.raises(vp.ReportMemoryError, match="does not fit in the memory available"):
        vp.read_report(example_path, memory_limit=1000)
    assert vp.read_report(io.BytesIO(example_path.read_bytes()), memory_limit=0).sample_count == 33


# Reads the report named first under an address space that may grow by the megabytes named
# second past what the interpreter holds once it has imported everything, with the memory limit
# named third ("default" for the default one).
SHORT_OF_MEMORY = """
import resource, sys
import vessa_profile as vp
with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * resource.getpagesize()
limit = used + (int(sys.argv[2]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
memory_limit = None if sys.argv[3] == "default" else int(sys.argv[3])
try:
    vp.read_report(sys.argv[1], threads=0, memory_limit=memory_limit)
except vp.ReportMemoryError as error:
    print(error)
"""


def test_a_read_short_of_memory_raises_memory_error(tmp_path):
    path = tmp_path / "big.json"
    subprocess.run([tool_path(), "generate", "--tiles", "32", "--samples", "2000", "-o",
                    str(path)], check=True)
    # The default limit, taken from the address-space limit, stops the reading in time and
    # leaves the parsing threads room to start; without a limit, allocations fail, on the
    # parsing threads as on the caller's.
    for extra, memory_limit in (("24", "default"), ("24", "0"), ("200", "0")):
        done = subprocess.run([sys.executable, "-c", SHORT_OF_MEMORY, str(path), extra,
                               memory_limit], capture_output=True, text=True, check=False,
                              timeout=60)
        assert done.returncode == 0, (memory_limit, done.returncode, done.stderr)
        assert done.stdout.startswith(f"{path}: the report does not fit in the memory "
                                      "available"), (memory_limit, done.stdout, done.stderr)
