"""The module's results on the example structures against the kept ones in
tests/data/golden/python_*.txt, byte for byte: every figure, every key in its order,
every array's dtype and the text of every exception.

HINGEFIT_GOLDEN_WRITE=1 in the environment writes the kept files instead, for a
change of results that is meant.
"""

import json
import os
import pathlib

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
TEST_DATA = pathlib.Path(os.environ.get("HINGEFIT_TEST_DATA_DIR", REPO / "tests" / "data"))
GOLDEN = TEST_DATA / "golden"
# The calls name files relative to the project's root folder, as the kept command
# outputs do, so that the results hold no path of one checkout.
ROOT = EXAMPLES.parent


def plain(value):
    """A result as JSON can hold it, arrays with their dtype and shape."""
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, np.ndarray):
        return {"dtype": str(value.dtype), "shape": list(value.shape), "values": value.tolist()}
    return value


def ca(name):
    chain = hingefit.read_structure(f"examples/{name}")["models"][0]["chains"][0]
    return chain["coordinates"]


def call_compare(p, q, **kwargs):
    return hingefit.compare(ca(p), ca(q), **kwargs)


COMPARE_CALLS = [
    ("adk_ca", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"max_rmsd": 1.0, "precision": "single"}),
    ("adk_ca_auto", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {}),
    ("adk_ca_k4", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"k": 4, "precision": "single"}),
    ("adk_ca_region10", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"min_region": 10, "max_rmsd": 1.0, "precision": "single"}),
    ("3kg2_ca_k10_region20", ("3kg2_A_ca.pdb", "3kg2_B_ca.pdb"), {"k": 10, "min_region": 20, "precision": "single"}),
    ("3kg2_ca_k0", ("3kg2_A_ca.pdb", "3kg2_B_ca.pdb"), {"k": 0, "precision": "single"}),
    ("adk_ca_one_region", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"min_region": 150, "max_rmsd": 1.0, "precision": "single"}),
    ("adk_ca_k_lowered", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"k": 900, "min_region": 30, "precision": "single"}),
    # The double-precision default.
    ("adk_ca_double", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"max_rmsd": 1.0}),
    ("3kg2_ca_k10_region20_double", ("3kg2_A_ca.pdb", "3kg2_B_ca.pdb"), {"k": 10, "min_region": 20}),
    ("bad_precision", ("4ake_A_ca.pdb", "1ake_A_ca.pdb"), {"precision": "quad"}),
]

COMPARE_FILES_CALLS = [
    ("adk_full", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"max_rmsd": 1.0, "precision": "single"}),
    ("adk_auto", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {}),
    ("adk_ca_k4", ("examples/4ake_A_ca.pdb", "examples/1ake_A_ca.pdb"), {"k": 4, "precision": "single"}),
    ("3kg2_ca", ("examples/3kg2_A_ca.pdb", "examples/3kg2_B_ca.pdb"), {"min_region": 20, "max_rmsd": 2.5, "precision": "single"}),
    ("adk_cif", ("examples/4ake_A_open.cif", "examples/1ake_A_closed.cif"), {"max_rmsd": 1.5, "precision": "single"}),
    ("1a0q_icode", ("examples/1a0q_icode.pdb", "examples/1a0q_icode.cif"), {"p_chain": "L", "q_chain": "H", "max_rmsd": 1.0, "precision": "single"}),
    ("1ewt_1ewk", ("examples/1ewt_apo_open.pdb", "examples/1ewk_glu_closed-open.pdb"),
     {"p_chain": "B", "q_chain": "A", "k": 3, "atom": "N", "precision": "single"}),
    ("2k39_model", ("examples/2k39_nmr_truncated.pdb", "examples/2k39_nmr_truncated.cif"), {"model": 3, "max_rmsd": 1.0, "precision": "single"}),
    ("adk_ca_one_region", ("examples/4ake_A_ca.pdb", "examples/1ake_A_ca.pdb"), {"min_region": 150, "max_rmsd": 1.0, "precision": "single"}),
    ("adk_ca_k0", ("examples/4ake_A_ca.pdb", "examples/1ake_A_ca.pdb"), {"k": 0, "precision": "single"}),
    ("adk_k_lowered", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"k": 500, "min_region": 20, "precision": "single"}),
    # The double-precision default.
    ("adk_full_double", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"max_rmsd": 1.0}),
    ("3kg2_ca_double", ("examples/3kg2_A_ca.pdb", "examples/3kg2_B_ca.pdb"), {"min_region": 20, "max_rmsd": 2.5}),
    # Failures: the exception's type and text.
    ("no_file", ("examples/4ake_A_open.pdb", "examples/missing.pdb"), {}),
    ("no_chain", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"p_chain": "Z"}),
    ("no_model", ("examples/2k39_nmr_truncated.pdb", "examples/2k39_nmr_truncated.cif"), {"model": 4}),
    ("no_atom", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"atom": "XYZ"}),
    ("no_protein", ("examples/304d_dna_only.pdb", "examples/1ake_A_closed.pdb"), {}),
    ("min_region", ("examples/4ake_A_open.pdb", "examples/1ake_A_closed.pdb"), {"min_region": 215}),
    ("bad_atom_line", ("tests/data/tools_bad_atom.pdb", "examples/1ake_A_closed.pdb"), {}),
    ("bad_cif", ("examples/4ake_A_open.pdb", "tests/data/mmcif_truncated.cif"), {}),
    ("no_atoms", ("tests/data/tools_no_atoms.pdb", "examples/1ake_A_closed.pdb"), {}),
]

READ_STRUCTURE_CALLS = [
    ("2k39_cif", ("examples/2k39_nmr_truncated.cif",), {}),
    ("nochain_ter", ("examples/nochain_ter.pdb",), {}),
    ("1hpv_ligand", ("examples/1hpv_ligand.pdb",), {}),
    ("bad_atom_line", ("tests/data/tools_bad_atom.pdb",), {}),
    ("bad_cif", ("tests/data/mmcif_truncated.cif",), {}),
]


def outcome(function, args, kwargs):
    """What one call gives: its result, or the type and text of its exception."""
    try:
        return {"result": plain(function(*args, **kwargs))}
    except Exception as caught:  # noqa: BLE001 - every failure is part of the outcome
        return {"raises": type(caught).__name__, "message": str(caught)}


def outcomes_text(function, calls):
    lines = []
    for name, args, kwargs in calls:
        lines.append(json.dumps({"call": name, **outcome(function, args, kwargs)}))
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("kept, function, calls", [
    ("python_compare.txt", call_compare, COMPARE_CALLS),
    ("python_compare_files.txt", hingefit.compare_files, COMPARE_FILES_CALLS),
    ("python_read_structure.txt", hingefit.read_structure, READ_STRUCTURE_CALLS),
])
def test_results_are_the_kept_ones(monkeypatch, kept, function, calls):
    monkeypatch.chdir(ROOT)
    text = outcomes_text(function, calls)
    path = GOLDEN / kept
    if os.environ.get("HINGEFIT_GOLDEN_WRITE") == "1":
        path.write_text(text)
        pytest.skip("written")
    expected = path.read_text()
    # Call by call first, so that a failure names the call that changed.
    for got_line, kept_line in zip(text.splitlines(), expected.splitlines()):
        assert got_line == kept_line
    assert text == expected
