"""The report page from Python: a result is the page 'hingefit-tools compare --html'
writes, byte for byte, whether asked for with to_html, with compare_files(html=...)
or shown in a notebook, where it sits whole in a sandboxed frame; the notebook of
docs/ executed headless by jupyter-nbconvert holds that page in its output cell,
and the page passes the browser checks the command's page passes
(tests/browser/check_report.mjs; skipped where Chromium cannot start).
"""

import copy
import html
import json
import os
import pathlib
import pickle
import re
import shutil
import subprocess

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
DOCS = REPO / "docs"
NOTEBOOK = DOCS / "notebook.ipynb"
# As the notebook names the files, from its own folder.
ADK = ("../examples/4ake_A_open.pdb", "../examples/1ake_A_closed.pdb")
CHECK = REPO / "tests" / "browser" / "check_report.mjs"


@pytest.fixture(autouse=True)
def in_docs(monkeypatch):
    if not hingefit._hingefit._html_available():
        pytest.skip("this build has no 3D viewer, hence no report page")
    monkeypatch.chdir(DOCS)


def plain(document):
    return json.loads(json.dumps(document, default=lambda array: array.tolist()))


def command_page(tmp_path):
    """The page and the document the command writes for the notebook's comparison."""
    tools = os.environ.get("HINGEFIT_TOOLS_BINARY")
    if not tools:
        pytest.skip("HINGEFIT_TOOLS_BINARY is not set (the ctest python.notebook sets it)")
    page, document = tmp_path / "command.html", tmp_path / "command.json"
    subprocess.run([tools, "compare", *ADK, "--html", str(page), "--json", str(document)], check=True,
                   capture_output=True)
    return page.read_text(encoding="utf-8"), document


def framed_page(frame):
    """The page an iframe's srcdoc holds."""
    match = re.fullmatch(r'<iframe [^>]*srcdoc="([^"]*)"></iframe>', frame)
    assert match, frame[:300]
    return html.unescape(match.group(1))


def embedded_document(page):
    (text,) = re.findall(r'<script type="application/json" class="hingefit-result">(.*?)</script>', page, re.S)
    return json.loads(text)


@pytest.fixture
def adk(in_docs):
    return hingefit.compare_files(*ADK)


# ---------------------------------------------------------------------------
# The page of a result
# ---------------------------------------------------------------------------

def test_the_page_is_the_commands_page(adk, tmp_path):
    page, document = command_page(tmp_path)
    assert adk.to_html() == page
    written = hingefit.compare_files(*ADK, html=tmp_path / "python.html")
    assert (tmp_path / "python.html").read_text(encoding="utf-8") == page
    assert adk.to_html(tmp_path / "again.html") == page == (tmp_path / "again.html").read_text(encoding="utf-8")
    # Still the dict it was, and its JSON text the command's document.
    assert isinstance(written, dict) and plain(written) == plain(adk)
    assert json.loads(adk.json) == json.loads(document.read_text()) == plain(adk)


def test_a_notebook_shows_the_page_whole_in_a_sandboxed_frame(adk):
    frame = adk._repr_html_()
    assert framed_page(frame) == adk.to_html()
    # Scripts run, but away from the notebook's origin.
    sandbox = re.search(r'sandbox="([^"]*)"', frame).group(1)
    assert sandbox.split() == ["allow-scripts"]


def test_a_result_copies_and_pickles_with_its_page(adk):
    for twin in (pickle.loads(pickle.dumps(adk)), copy.deepcopy(adk), copy.copy(adk)):
        assert type(twin) is hingefit.Result and plain(twin) == plain(adk)
        assert twin.to_html() == adk.to_html()


def test_arrays_have_a_page_whose_residues_are_the_positions():
    rng = np.random.default_rng(5)
    p = rng.normal(size=(40, 3)) * 5
    q = p.copy()
    q[20:] = q[20:] @ np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]).T + 3.0
    result = hingefit.compare(p, q, k=1)
    embedded = embedded_document(result.to_html())
    regions = plain(result)["regions"]
    assert [r["positions"] for r in regions] == [{"first": 1, "last": 20}, {"first": 21, "last": 40}]
    assert [r["positions"] for r in embedded["regions"]] == [r["positions"] for r in regions]
    assert [r["p_residues"]["label"] for r in embedded["regions"]] == ["1-20", "21-40"]
    assert (embedded["inputs"]["P"]["path"], embedded["inputs"]["Q"]["path"]) == ("P", "Q")
    # What the dict leaves out of an analysis of points, the page keeps.
    assert "inputs" not in result and embedded["rmsdh"] == plain(result)["rmsdh"]


def test_a_page_that_cannot_be_written(adk, tmp_path):
    with pytest.raises(FileNotFoundError):
        adk.to_html(tmp_path / "missing" / "page.html")
    # The command's check: no output over an input.
    target = tmp_path / "p.pdb"
    shutil.copyfile(ADK[0], target)
    with pytest.raises(RuntimeError):
        hingefit.compare_files(target, ADK[1], html=target)
    assert target.read_bytes() == pathlib.Path(ADK[0]).read_bytes()


# ---------------------------------------------------------------------------
# The notebook, executed headless
# ---------------------------------------------------------------------------

def test_the_executed_notebook_holds_the_page_and_it_passes_the_browser_checks(tmp_path):
    nbconvert = shutil.which("jupyter-nbconvert")
    if nbconvert is None:
        pytest.skip("no jupyter-nbconvert (Debian: jupyter-nbconvert, python3-ipykernel)")
    # The kernel imports the package under test, wherever the test runs from.
    package = str(pathlib.Path(hingefit.__file__).resolve().parents[1])
    search = os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))
    environment = {**os.environ, "PYTHONPATH": search, "JUPYTER_RUNTIME_DIR": str(tmp_path / "runtime"),
                   "IPYTHONDIR": str(tmp_path / "ipython"), "PYDEVD_DISABLE_FILE_VALIDATION": "1"}
    done = subprocess.run([nbconvert, "--execute", "--to", "notebook", "--ExecutePreprocessor.timeout=120",
                           "--output-dir", str(tmp_path), "--output", "executed", str(NOTEBOOK)],
                          capture_output=True, text=True, env=environment, cwd=DOCS, timeout=300)
    assert done.returncode == 0, done.stderr
    cells = json.loads((tmp_path / "executed.ipynb").read_text())["cells"]
    frames = ["".join(output["data"]["text/html"]) for cell in cells for output in cell.get("outputs", [])
              if "text/html" in output.get("data", {})]
    assert len(frames) == 1
    page, document = command_page(tmp_path)
    shown = framed_page(frames[0])
    assert shown == page
    # The figures printed below the page.
    printed = "".join("".join(o.get("text", "")) for cell in cells for o in cell.get("outputs", []))
    expected = json.loads(document.read_text())
    assert f"RMSD {expected['rmsd']:.3f} A, k = {expected['choice']['k']}" in printed

    node = os.environ.get("HINGEFIT_NODE") or shutil.which("node")
    if not node:
        pytest.skip("no Node.js for the browser checks")
    (tmp_path / "notebook.html").write_text(shown, encoding="utf-8")
    done = subprocess.run([node, str(CHECK), str(tmp_path / "notebook.html"), str(document),
                           str(tmp_path / "notebook.png")], capture_output=True, text=True, timeout=280)
    if done.returncode == 77:
        pytest.skip(done.stdout.strip())
    assert done.returncode == 0, done.stdout + done.stderr
