"""Builds the compiled part of the package hingefit with the project's own CMake
build (the same flags and sources as the commands) and hands it to setuptools,
which packs it with python/hingefit/ for pip install . and pip wheel .

CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: all
processors); CMAKE_ARGS adds words to the configure step."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version of project() in CMakeLists.txt, which the module reports as well."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(hingefit VERSION ([0-9.]+)", text, re.M).group(1)


class CMakeExtension(Extension):
    """An extension module that the CMake target of that name builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("hingefit is built with CMake: install it (Debian: cmake)")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DHINGEFIT_PYTHON=ON", "-DBUILD_TESTING=OFF",
                     # The interpreter pip runs: the module is built for it.
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        try:
            import pybind11  # a pybind11 installed as a Python package, when there is one
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake finds Debian's pybind11-dev itself
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        compile_step = [cmake, "--build", str(build), "--target", ext.target]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            compile_step += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(compile_step, check=True)
        # The build lays the package out under python/ (python/CMakeLists.txt).
        built = build / "python" / pathlib.Path(*ext.name.split(".")).with_suffix(
            sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"the CMake build did not make {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("hingefit._hingefit", target="hingefit_python")],
    cmdclass={"build_ext": CMakeBuild},
)
