"""The package as users get it: installed by `cmake --install`, and the runnable example."""

import os
import subprocess
import sys
import sysconfig

import pytest

from conftest import SOURCE_DIR


def test_installed_package_imports(tmp_path):
    build_dir, cmake = os.environ.get("VESSA_BUILD_DIR"), os.environ.get("VESSA_CMAKE")
    if not build_dir or not cmake:
        pytest.skip("run through CTest, which names the build tree and cmake")
    subprocess.run([cmake, "--install", build_dir, "--prefix", tmp_path], check=True,
                   capture_output=True)
    version = sysconfig.get_python_version()
    site = tmp_path / "lib" / f"python{version}" / "dist-packages"
    done = subprocess.run(
        [sys.executable, "-c", "import vessa_profile as vp; print(vp.__file__, vp.KINDS)"],
        env={**os.environ, "PYTHONPATH": str(site)}, cwd=tmp_path, capture_output=True,
        text=True, check=True)
    assert done.stdout.startswith(str(site / "vessa_profile" / "__init__.py"))


def test_top_kernels_example(example_path, tmp_path):
    script = SOURCE_DIR / "examples" / "top_kernels.py"
    done = subprocess.run([sys.executable, script, example_path, "2"], cwd=tmp_path,
                          capture_output=True, text=True, check=True)
    lines = done.stdout.splitlines()
    assert lines[0].endswith("the 2 costliest of 3 compute kernels")
    assert lines[2].split()[:4] == ["gemm-f16", "8", "64000", "16610"]
    # A kernel and a file name that would clear the screen are shown escaped.
    hostile = tmp_path / "run\x1b[2J.json"
    hostile.write_text(example_path.read_text().replace('"add-f16"', '"add\\u001b[2J"'))
    done = subprocess.run([sys.executable, script, hostile, "3"], cwd=tmp_path,
                          capture_output=True, text=True, check=True)
    assert "\x1b" not in done.stdout
    assert done.stdout.startswith(f"{tmp_path}/run\\x1b[2J.json: the 3 costliest")
    assert "add\\x1b[2J" in done.stdout
    failed = subprocess.run([sys.executable, script, tmp_path / "absent.json"],
                            capture_output=True, text=True, check=False)
    assert failed.returncode == 2 and "absent.json" in failed.stderr
