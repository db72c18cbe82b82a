"""cmake --install puts the package hingefit where the interpreter of the prefix
looks: the README's install command under a home folder of the test's own, then
the package imported with the interpreter's default search path; the system
prefixes (staged with DESTDIR) on that path as well; any other prefix in its
lib/pythonX.Y/site-packages. The ctest python.install runs this with the build to
install in HINGEFIT_BUILD_DIR."""

import os
import pathlib
import sys
import sysconfig

import pytest

from readme_sections import code_blocks, default_path, run, sandbox_environment, section


def setting(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (the ctest python.install sets it)")
    return value


def package_folder(root):
    """The one installed package folder below root."""
    (init,) = pathlib.Path(root).rglob("hingefit/__init__.py")
    return init.parent


def import_check(environment, cwd):
    """Where the interpreter imports hingefit from, and a figure it computes (2 hinges
    at most for 3 pairs)."""
    code = ("import hingefit, numpy\n"
            "print(hingefit.__file__)\n"
            "print(hingefit.compare(numpy.eye(3), numpy.eye(3) * 2)['max_k'])\n")
    return run([sys.executable, "-c", code], cwd, environment).stdout.split()


def test_readme_install_into_home_local_imports_by_default(tmp_path):
    # The README's commands run where build/release is the build under test.
    work = tmp_path / "checkout"
    (work / "build").mkdir(parents=True)
    (work / "build" / "release").symlink_to(setting("HINGEFIT_BUILD_DIR"))
    environment = sandbox_environment(tmp_path / "home")
    (shell,) = code_blocks(section("Install"), "sh")
    run(shell, work, environment, shell=True)

    local = tmp_path / "home" / ".local"
    assert os.access(local / "bin" / "hingefit-tools", os.X_OK)
    package = package_folder(local)
    # The package's files as the source folder has them, and the compiled module.
    source = pathlib.Path(__file__).resolve().parents[1] / "hingefit"
    assert sorted(p.name for p in package.iterdir()) == sorted(
        [p.name for p in source.iterdir()] + [f"_hingefit{sysconfig.get_config_var('EXT_SUFFIX')}"])
    # The user site of that home, which the interpreter searches on its own.
    module_file, max_k = import_check(environment, tmp_path)
    assert pathlib.Path(module_file).parent == package
    assert str(package.parent) in default_path(sys.executable, environment, tmp_path)
    assert max_k == "2"


@pytest.mark.parametrize("prefix", ["/usr/local", "/usr"])
def test_system_prefix_folders_are_on_the_default_path(tmp_path, prefix):
    stage = tmp_path / "stage"
    environment = {**sandbox_environment(tmp_path / "home"), "DESTDIR": str(stage)}
    run([setting("HINGEFIT_CMAKE"), "--install", setting("HINGEFIT_BUILD_DIR"), "--prefix", prefix,
         "--component", "python"], tmp_path, environment)
    folder = "/" + str(package_folder(stage).parent.relative_to(stage))
    assert folder.startswith(prefix + "/lib/")
    del environment["DESTDIR"]
    assert folder in default_path(sys.executable, environment, tmp_path)


def test_other_prefix_uses_the_standard_layout(tmp_path):
    prefix = tmp_path / "prefix"
    environment = sandbox_environment(tmp_path / "home")
    # The module's component alone: the whole installation is package.outside_project's,
    # which may run at the same time and writes the whole manifest into the build.
    run([setting("HINGEFIT_CMAKE"), "--install", setting("HINGEFIT_BUILD_DIR"), "--prefix", str(prefix),
         "--component", "python"], tmp_path, environment)
    site = str(prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages")
    assert package_folder(prefix).parent == pathlib.Path(site)
    module_file, max_k = import_check({**environment, "PYTHONPATH": site}, tmp_path)
    assert pathlib.Path(module_file).parent == package_folder(prefix)
    assert max_k == "2"
