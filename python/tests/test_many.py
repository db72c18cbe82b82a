"""compare_many against compare_files, pair by pair, and against the lines that
'hingefit-tools batch' writes for the same pairs as a manifest."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))


def example(name):
    return str(EXAMPLES / name)


ADK = (example("4ake_A_open.pdb"), example("1ake_A_closed.pdb"))
ADK_CIF = (example("4ake_A_open.cif"), example("1ake_A_closed.cif"))
MGLUR = example("1ewk_glu_closed-open.pdb")
RECEPTOR = (example("3kg2_A_ca.pdb"), example("3kg2_B_ca.pdb"))

# (a pair as compare_many takes it, compare_files' arguments for it, the manifest line)
PAIRS = [
    (ADK, {"k": 2}, f"{ADK[0]} {ADK[1]}"),
    ({"p": ADK_CIF[0], "q": ADK_CIF[1], "k": 5}, {"k": 5}, f"{ADK_CIF[0]} {ADK_CIF[1]} -k 5"),
    ({"p": MGLUR, "q": MGLUR, "p_chain": "A", "q_chain": "B", "min_region": 20},
     {"p_chain": "A", "q_chain": "B", "min_region": 20, "k": 2}, f"{MGLUR}:A {MGLUR}:B --min-region 20"),
    (RECEPTOR, {"k": 2}, f"{RECEPTOR[0]} {RECEPTOR[1]}"),
    ({"p": ADK[0], "q": ADK[1], "max_rmsd": 1.5, "k": None}, {"max_rmsd": 1.5}, f"{ADK[0]} {ADK[1]} --max-rmsd 1.5"),
]


def plain(document):
    """A document as json.load gives it: NumPy arrays as lists."""
    if isinstance(document, dict):
        return {key: plain(value) for key, value in document.items()}
    if isinstance(document, list):
        return [plain(value) for value in document]
    if isinstance(document, np.ndarray):
        return document.tolist()
    return document


def without_pair(document):
    document = plain(document)
    del document["pair"]
    return document


@pytest.mark.parametrize("jobs", [None, 1, 3])
def test_each_document_is_compare_files(jobs):
    results = hingefit.compare_many([pair for pair, _, _ in PAIRS], jobs=jobs, k=2)
    assert len(results) == len(PAIRS)
    for line, (result, (pair, kwargs, _)) in enumerate(zip(results, PAIRS), start=1):
        p, q = (pair["p"], pair["q"]) if isinstance(pair, dict) else pair
        assert result["pair"]["line"] == line
        expected = hingefit.compare_files(p, q, **kwargs)
        assert without_pair(result) == plain(expected)
        # The same Python types: NumPy arrays where compare_files gives them.
        assert type(result["rmsdh"]) is type(expected["rmsdh"])


def test_documents_are_the_batch_commands_lines(tmp_path):
    tools = os.environ.get("HINGEFIT_TOOLS_BINARY")
    if not tools:
        pytest.skip("HINGEFIT_TOOLS_BINARY is not set (the ctest python.bindings sets it)")
    manifest = tmp_path / "pairs.txt"
    manifest.write_text("".join(words + "\n" for _, _, words in PAIRS))
    out = tmp_path / "out.jsonl"
    done = subprocess.run([tools, "batch", "-k", "2", "-o", str(out), str(manifest)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in out.read_text().splitlines()]
    results = hingefit.compare_many([pair for pair, _, _ in PAIRS], k=2)
    assert [without_pair(r) for r in results] == [without_pair(d) for d in lines]
    # The specifications differ only where the line names a chain the dict gave apart.
    assert [r["pair"]["p"] for r in results] == [d["pair"]["p"] for d in lines]


def test_a_failed_pair_carries_the_message_and_the_others_run(tmp_path):
    missing = str(tmp_path / "missing.pdb")
    results = hingefit.compare_many([ADK, (missing, ADK[1]), ({"p": ADK[0], "q": ADK[1], "p_chain": "Z"})])
    assert "error" not in results[0]
    with pytest.raises(OSError):
        hingefit.compare_files(missing, ADK[1])
    assert plain(results[1]) == {"pair": {"line": 2, "p": missing, "q": ADK[1], "p_model": 1, "q_model": 1},
                          "error": f"cannot open '{missing}': No such file or directory"}
    with pytest.raises(RuntimeError) as raised:
        hingefit.compare_files(ADK[0], ADK[1], p_chain="Z")
    assert results[2]["error"] == str(raised.value)


@pytest.mark.parametrize("call, error", [
    (lambda: hingefit.compare_many([ADK], colour="red"), TypeError),
    (lambda: hingefit.compare_many([ADK[0]]), TypeError),
    (lambda: hingefit.compare_many([{"p": ADK[0]}]), ValueError),
    (lambda: hingefit.compare_many([ADK, ({"p": ADK[0], "q": ADK[1], "k": -1})]), ValueError),
    (lambda: hingefit.compare_many([ADK], jobs=0), ValueError),
])
def test_bad_arguments_raise_before_any_pair_runs(call, error):
    with pytest.raises(error):
        call()


def test_no_pairs_no_documents():
    assert hingefit.compare_many([]) == []
