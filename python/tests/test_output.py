"""Files the package writes (Partial.write, CalibrationDatabase.to_json, vp.write_file and
vp.OutputFile) keep the tool's -o rules: compressed by suffix, never over an input, links written
through, FIFOs in place, the old file kept when the write fails, private until whole."""

import os
import stat
import subprocess
import sys

import pytest

import vessa_profile as vp
from conftest import run_tool


@pytest.fixture(scope="module")
def partial(example_path):
    return vp.partial_of(vp.read_report(example_path))


def test_compressed_by_suffix_as_the_tool(partial, example_path, tmp_path):
    database = partial.finish("vessa21", "nightly")
    for suffix, magic in (("", b"\x89VPC"), (".gz", b"\x1f\x8b"), (".zst", b"\x28\xb5\x2f\xfd")):
        written = tmp_path / f"package.vcal{suffix}"
        partial.write(written)
        assert written.read_bytes().startswith(magic), suffix
        assert vp.read_partial(written) == partial
        # Byte for byte the tool's file of the same name.
        tool = tmp_path / f"tool.vcal{suffix}"
        run_tool("calibrate", "--partial", "-o", tool, example_path, parse=False)
        assert written.read_bytes() == tool.read_bytes(), suffix

        json_file = tmp_path / f"database.json{suffix}"
        database.to_json(json_file)
        assert vp.read_calibration(json_file) == database
        vp.write_file(tmp_path / f"text{suffix}", "é\n")
    assert (tmp_path / "text").read_bytes() == "é\n".encode()


def test_an_input_is_never_overwritten(partial, example_path, tmp_path):
    report = tmp_path / "run.json"
    original = example_path.read_bytes()
    report.write_bytes(original)
    (tmp_path / "link.json").symlink_to("run.json")
    os.link(report, tmp_path / "hard.json")
    (tmp_path / "sub").mkdir()
    for output in (report, tmp_path / "sub" / ".." / "run.json", tmp_path / "link.json",
                   tmp_path / "hard.json"):
        # The tool's message, naming the input as the caller gave it.
        message = f"the output {output} is the input {report}; nothing was written"
        with pytest.raises(ValueError) as raised:
            vp.write_file(output, b"data", inputs=[example_path, report])
        assert str(raised.value) == message
        with pytest.raises(ValueError):
            vp.OutputFile(os.fsencode(output), inputs=(str(report),))
    # A name that would act on a terminal is escaped in the message, as the tool shows it.
    hostile = os.fsdecode(os.fsencode(tmp_path) + b"/sub/run\xff\x1b[2J.json")
    shown = f"{tmp_path}/sub/run\\xff\\x1b[2J.json"
    vp.write_file(hostile, original)
    with pytest.raises(ValueError) as raised:
        vp.write_file(hostile, b"data", inputs=[hostile])
    assert str(raised.value) == f"the output {shown} is the input {shown}; nothing was written"
    assert report.read_bytes() == original
    assert (tmp_path / "link.json").is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["hard.json", "link.json", "run.json", "sub"]


def test_links_are_written_through_and_fifos_in_place(partial, tmp_path):
    (tmp_path / "results").mkdir()
    (tmp_path / "results" / "kept.vcal").write_bytes(b"old")
    (tmp_path / "latest.vcal").symlink_to("results/kept.vcal")
    (tmp_path / "dangling.vcal").symlink_to("results/new.vcal")
    for link in ("latest.vcal", "dangling.vcal"):
        partial.write(tmp_path / link)
        assert (tmp_path / link).is_symlink(), link
        assert vp.read_partial(tmp_path / link) == partial
    assert sorted(os.listdir(tmp_path / "results")) == ["kept.vcal", "new.vcal"]

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        vp.write_file(fifo, b"through the pipe")
        assert os.read(reader, 100) == b"through the pipe"
    finally:
        os.close(reader)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)

    # A descriptor's name writes to what the descriptor is open on: here, the child's stdout.
    done = subprocess.run([sys.executable, "-B", "-c",
                           "import vessa_profile as vp; vp.write_file('/dev/fd/1', b'out')"],
                          capture_output=True, check=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"out", b"")


def test_a_failed_write_keeps_the_old_file(example_path, tmp_path):
    # In a child whose files may not grow beyond 100 bytes: the writes fail as on a full disk.
    old = tmp_path / "run.vcal"
    old.write_bytes(b"the previous partial")
    script = f"""
import errno, resource, signal
import vessa_profile as vp
partial = vp.partial_of(vp.read_report({str(example_path)!r}))
assert len(partial.to_bytes()) > 100
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
for write in (partial.write, lambda path: vp.write_file(path, bytes(100_000))):
    try:
        write({str(old)!r})
    except OSError as error:
        assert error.errno == errno.EFBIG, error
        print(error.strerror)
"""
    done = subprocess.run([sys.executable, "-B", "-c", script], capture_output=True, text=True,
                          check=False)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, f"cannot write {old}: File too large\n" * 2, "")
    assert old.read_bytes() == b"the previous partial"
    assert os.listdir(tmp_path) == ["run.vcal"]


def test_refusals_are_python_exceptions(partial, tmp_path):
    database = partial.finish("vessa21", "nightly")
    for write in (partial.write, database.to_json, lambda path: vp.write_file(path, b"")):
        with pytest.raises(ValueError, match="embedded null byte"):
            write(str(tmp_path / "a\0b"))
        with pytest.raises(FileNotFoundError) as raised:
            write(tmp_path / "no-such-folder" / "out")
        assert raised.value.strerror == (f"cannot create a temporary file for "
                                         f"{tmp_path}/no-such-folder/out: No such file or "
                                         "directory")
        with pytest.raises(IsADirectoryError):
            write(tmp_path)
    with pytest.raises(ValueError, match="embedded null byte"):
        vp.write_file(tmp_path / "out", b"", inputs=[b"a\0b"])
    with pytest.raises(TypeError):
        vp.write_file(tmp_path / "out", 5)
    assert os.listdir(tmp_path) == []


def modes_of_open_files(folder):
    """The modes of the files in `folder` that this process has open."""
    modes = []
    for descriptor in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{descriptor}").startswith(f"{folder}/"):
                modes.append(os.stat(f"/proc/self/fd/{descriptor}").st_mode)
        except OSError:
            continue
    return modes


def test_output_file_is_private_until_committed(tmp_path):
    path = tmp_path / "out.txt"
    path.write_text("old\n")
    path.chmod(0o640)
    with vp.OutputFile(path) as output:
        output.write("new ")
        output.write(bytearray(b"text\n"))
        # Nothing reaches the path until the end of the block, and what is written so far is
        # its owner's alone.
        assert path.read_text() == "old\n"
        assert [stat.S_IMODE(mode) for mode in modes_of_open_files(tmp_path)] == [0o600]
    assert output.closed
    assert path.read_text() == "new text\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o640

    # An exception in the block, or discard(), leaves the file as it was.
    with pytest.raises(KeyError):
        with vp.OutputFile(path) as output:
            output.write("lost")
            raise KeyError("stop")
    discarded = vp.OutputFile(path)
    discarded.write("lost")
    discarded.discard()
    assert path.read_text() == "new text\n"
    with pytest.raises(ValueError, match="closed"):
        discarded.write("more")
    assert os.listdir(tmp_path) == ["out.txt"]
