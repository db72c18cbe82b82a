"""pip installs hingefit from a checkout and makes a wheel of it without a package
index, with Debian's setuptools, pybind11 and NumPy; the wheel installs into a fresh
virtual environment, where the README's Python example prints what the README shows
and the type stub satisfies mypy. The ctest python.wheel runs this (about a minute:
the module is compiled once, on two cores)."""

import importlib.util
import pathlib
import re
import subprocess
import sys
import sysconfig
import zipfile

import pytest

from readme_sections import (TYPED_EXAMPLE, checkout_copy, code_blocks, expected_output, run,
                             sandbox_environment, section)

# What mypy must refuse, each on its own line of a script that starts with the
# lines of BAD_PROLOGUE.
BAD_PROLOGUE = ["import numpy as np", "import hingefit", "p = np.zeros((4, 3))"]
BAD_CALLS = [
    'hingefit.compare_files("a.pdb", "b.pdb", k="2")',
    "hingefit.compare(p, p, min_region=1.5)",
    "hingefit.compare(p, p, max_k=4)",
    "hingefit.read_structure(3)",
    'hingefit.superpose(p, p)["rotaton"]',
    "version: int = hingefit.__version__",
]


def venv(path, environment, cwd):
    """A fresh virtual environment that sees Debian's packages; its interpreter."""
    run([sys.executable, "-m", "venv", "--system-site-packages", str(path)], cwd, environment)
    return str(path / "bin" / "python")


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """The README's Python commands run as written in a copy of the checkout, then a
    wheel made there with the README's pip wheel command."""
    for module, package in (("setuptools", "python3-setuptools"), ("wheel", "python3-wheel"),
                            ("pip", "python3-pip"), ("mypy", "python3-mypy")):
        if importlib.util.find_spec(module) is None:
            pytest.fail(f"{sys.executable} cannot import {module}: install {package} (scripts/install-deps.sh)")
    tmp_path = tmp_path_factory.mktemp("wheel")
    checkout = checkout_copy(tmp_path)
    environment = sandbox_environment(tmp_path / "home")
    text = section("Python")
    (shell,) = code_blocks(text, "sh")
    run(shell, checkout, environment, shell=True)
    readme_venv = pathlib.Path(environment["HOME"]) / ".venvs" / "hingefit"
    dist = tmp_path / "dist"
    # The README's wheel command, in the same build folder of setuptools: CMake
    # compiles nothing again.
    wheel_words = re.search(r"`pip (wheel [^`]*)`", text).group(1).split()
    run([str(readme_venv / "bin" / "pip"), *wheel_words, "-w", str(dist)], checkout, environment)
    (wheel,) = dist.glob("hingefit-*.whl")
    fresh = venv(tmp_path / "fresh", environment, tmp_path)
    run([fresh, "-m", "pip", "install", str(wheel)], tmp_path, environment)
    return {"checkout": checkout, "environment": environment, "wheel": wheel, "python": fresh,
            "readme_python": str(readme_venv / "bin" / "python"), "tmp": tmp_path}


def test_wheel_holds_the_package_and_its_types(built):
    extension = sysconfig.get_config_var("EXT_SUFFIX")
    with zipfile.ZipFile(built["wheel"]) as wheel:
        names = set(wheel.namelist())
        metadata = wheel.read(next(n for n in names if n.endswith(".dist-info/METADATA"))).decode()
    package = {name for name in names if name.startswith("hingefit/")}
    source = pathlib.Path(__file__).resolve().parents[1] / "hingefit"
    assert {f"hingefit/{p.name}" for p in source.iterdir()} <= package
    assert f"hingefit/_hingefit{extension}" in package, package
    assert "\nRequires-Dist: numpy\n" in metadata
    assert f"\nVersion: {built['wheel'].name.split('-')[1]}\n" in metadata


@pytest.mark.parametrize("python", ["python", "readme_python"])
def test_installed_package_is_the_environments_own(built, python):
    code = ("import hingefit, importlib.metadata\n"
            "print(hingefit.__file__)\n"
            "print(hingefit.__version__, importlib.metadata.version('hingefit'))\n")
    out = run([built[python], "-c", code], built["tmp"], built["environment"]).stdout.splitlines()
    environment_folder = pathlib.Path(built[python]).parents[1]
    assert pathlib.Path(out[0]).is_relative_to(environment_folder)
    version, metadata_version = out[1].split()
    assert version == metadata_version
    # The version of the CMake project, which the commands and the library carry too.
    assert re.search(r"^project\(hingefit VERSION ([0-9.]+) ", (built["checkout"] / "CMakeLists.txt").read_text(),
                     re.M).group(1) == version


def test_readme_example_prints_what_the_readme_shows(built):
    (script,) = code_blocks(section("Python"), "python")
    done = run([built["python"], "-c", script], built["checkout"], built["environment"])
    assert done.stdout == expected_output(script)


def test_type_stub_accepts_a_typed_script_and_refuses_bad_calls(built):
    tmp = built["tmp"]
    mypy = [built["python"], "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp / "mypy")]
    run([*mypy, str(TYPED_EXAMPLE)], tmp, built["environment"])
    run([built["python"], str(TYPED_EXAMPLE), str(built["checkout"] / "examples")], tmp, built["environment"])

    bad = tmp / "bad_calls.py"
    bad.write_text("\n".join(BAD_PROLOGUE + BAD_CALLS) + "\n")
    done = subprocess.run([*mypy, str(bad)], cwd=tmp, env=built["environment"], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 1, done.stdout + done.stderr
    flagged = {int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line}
    assert flagged == set(range(len(BAD_PROLOGUE) + 1, len(BAD_PROLOGUE) + len(BAD_CALLS) + 1)), done.stdout


def test_stub_names_what_the_module_defines(built):
    run([built["python"], "-m", "mypy.stubtest", "hingefit"], built["tmp"], built["environment"])
