"""What the packaging tests share: the README's code blocks, run as written in a
copy of the checkout with a home folder of their own, and the example script that
type-checks against the installed package."""

import os
import pathlib
import re
import shutil
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[2]
TYPED_EXAMPLE = pathlib.Path(__file__).resolve().parent / "typed_example.py"


def manual():
    """The README, then the manual's pages (docs/*.md in name order), as one text."""
    pages = [REPO / "README.md"] + sorted((REPO / "docs").glob("*.md"))
    return "\n".join(page.read_text() for page in pages)


def section(title):
    """The text of the "## title" section of the README or a manual page, up to the
    next section."""
    text = manual()
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert found, f"no section '{title}' in the README"
    return found.group(1)


def code_blocks(text, language):
    return re.findall(rf"^```{language}\n(.*?)^```", text, re.M | re.S)


def expected_output(script):
    """What a Python example prints by the README's convention: each comment line
    that starts a line ("# ...") shows the next line of output."""
    return "".join(line[2:] + "\n" for line in script.splitlines() if line.startswith("# "))


def checkout_copy(tmp_path):
    """The sources as a fresh clone holds them: no build folders, no byte code."""
    copy = tmp_path / "checkout"
    shutil.copytree(REPO, copy, symlinks=True, ignore=lambda folder, names: [
        name for name in names
        if (pathlib.Path(folder) == REPO and re.match(r"build|out|\.git$", name))
        or name.endswith(".egg-info") or name == "__pycache__"])
    return copy


def sandbox_environment(home):
    """The caller's environment with HOME moved to home and nothing that changes
    what Python imports or where pip looks: no PYTHONPATH, no package index."""
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV"))}
    home.mkdir(exist_ok=True)
    environment.update(HOME=str(home), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       PYTHONDONTWRITEBYTECODE="1")
    # The build's cmake first, as the ctest runs it; few compile jobs, as the
    # tests run beside others.
    cmake = os.environ.get("HINGEFIT_CMAKE")
    if cmake:
        environment["PATH"] = str(pathlib.Path(cmake).parent) + os.pathsep + environment.get("PATH", "")
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    return environment


def run(command, cwd, environment, shell=False):
    """Runs a command (a list, or a bash script when shell) and fails the test
    with its output when it fails."""
    if shell:
        command = ["bash", "-euo", "pipefail", "-c", command]
    done = subprocess.run(command, cwd=cwd, env=environment, capture_output=True, text=True, check=False)
    assert done.returncode == 0, f"{command} failed:\n{done.stdout}\n{done.stderr}"
    return done


def default_path(python, environment, cwd):
    """The folders python imports from by default in that environment."""
    code = "import sys; print('\\n'.join(sys.path))"
    return run([python, "-c", code], cwd, environment).stdout.splitlines()
