"""vp.read_report: paths and file-like objects through the tool's reader, its errors and its
warnings."""

import gzip
import io
import json
import warnings

import pytest

import vessa_profile as vp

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
