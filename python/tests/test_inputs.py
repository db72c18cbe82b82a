"""Real inputs through the Python module: chain names of any length, a model for each
side, residue ranges, the pairing method and gzip-compressed files, each against what
'hingefit-tools compare --json' writes for the same choices; and the PyMOL script of a
comparison of long-named chains, run headless in PyMOL when it is installed.
"""

import gzip
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
DATA = REPO / "tests" / "data"
TEST_DATA = pathlib.Path(os.environ.get("HINGEFIT_TEST_DATA_DIR", REPO / "tests" / "data"))
CHAIN_NAMES = str(TEST_DATA / "chain_names.cif")
NMR = str(EXAMPLES / "1d3z_nmr.pdb")
OPEN = str(EXAMPLES / "4ake_A_ca.pdb")


def plain(document):
    """A document as json.load gives it: its NumPy arrays as lists."""
    return json.loads(json.dumps(document, default=lambda array: array.tolist()))


def tools():
    path = os.environ.get("HINGEFIT_TOOLS_BINARY")
    if not path:
        pytest.skip("HINGEFIT_TOOLS_BINARY is not set (the ctest python.bindings sets it)")
    return path


def command_json(tmp_path, *words):
    out = tmp_path / "result.json"
    done = subprocess.run([tools(), "compare", "--json", str(out), *words], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(out.read_text())


# (keyword arguments of compare_files, the command's words for the same comparison)
CALLS = [
    ({"p": CHAIN_NAMES, "q": CHAIN_NAMES, "p_chain": "AA", "q_chain": "AB"},
     [CHAIN_NAMES + ":AA", CHAIN_NAMES + ":AB"]),
    ({"p": CHAIN_NAMES, "q": CHAIN_NAMES, "p_chain": "BA", "q_chain": "B", "k": 2},
     ["-k", "2", CHAIN_NAMES + ":BA", CHAIN_NAMES + ":B"]),
    ({"p": NMR, "q": NMR, "p_model": 1, "q_model": 7}, ["--p-model", "1", "--q-model", "7", NMR, NMR]),
    ({"p": NMR, "q": NMR, "model": 7, "p_model": 2}, ["--model", "7", "--p-model", "2", NMR, NMR]),
    ({"p": OPEN, "q": str(TEST_DATA / "1ake_A_ca_del6.pdb"), "residues": "A:20-100,A:130-200"},
     ["--residues", "A:20-100,A:130-200", OPEN, str(TEST_DATA / "1ake_A_ca_del6.pdb")]),
    ({"p": OPEN, "q": str(TEST_DATA / "1ake_A_ca_plus100.pdb"), "pair": "number", "allow_unrelated": True},
     ["--pair", "number", "--allow-unrelated", OPEN, str(TEST_DATA / "1ake_A_ca_plus100.pdb")]),
    ({"p": OPEN, "q": str(TEST_DATA / "1ake_A_ca_plus100.pdb"), "pair": "structure"},
     ["--pair", "structure", OPEN, str(TEST_DATA / "1ake_A_ca_plus100.pdb")]),
]


@pytest.mark.parametrize("kwargs, words", CALLS)
def test_compare_files_takes_the_commands_choices(tmp_path, kwargs, words):
    assert plain(hingefit.compare_files(**kwargs)) == command_json(tmp_path, *words)


def test_sequence_pairing_of_a_renumbered_copy():
    renumbered = plain(hingefit.compare_files(OPEN, str(TEST_DATA / "1ake_A_ca_plus1000.pdb")))
    original = plain(hingefit.compare_files(OPEN, str(EXAMPLES / "1ake_A_ca.pdb")))
    assert renumbered["pairing"]["method"] == "sequence"
    assert renumbered["pairing"]["identity"] == 1.0
    assert renumbered["rmsdh"] == original["rmsdh"]
    assert [r["q_residues"]["label"] for r in renumbered["regions"]][0] == "A:1001-1029"


def test_low_identity_pairs_by_structure():
    fab = str(EXAMPLES / "1a0q_icode.pdb")
    # Too little identity to trust the sequence: auto pairs the chains by structure.
    auto = hingefit.compare_files(fab, fab, p_chain="L", q_chain="H")
    assert auto["pairing"]["method"] == "structure"
    assert auto["pairing"]["flexible_tm_score"]["p"] > auto["pairing"]["tm_score"]["p"]
    assert hingefit.compare_files(fab, fab, p_chain="L", q_chain="H", pair="sequence")["pairing"]["method"] == \
        "sequence"


def test_unrelated_chains_need_allow_unrelated():
    mb = str(DATA / "align" / "1mbn_myoglobin_ca.pdb")
    ubq = str(DATA / "align" / "1ubq_water_ca.pdb")
    with pytest.raises(RuntimeError, match=r"^P and Q look unrelated: TM-score 0\.3"):
        hingefit.compare_files(mb, ubq)
    allowed = hingefit.compare_files(mb, ubq, allow_unrelated=True)
    assert allowed["pairing"]["relatedness"]["unrelated"] is True
    # compare_many takes it as an option of every pair or of one.
    documents = hingefit.compare_many([(mb, ubq), {"p": mb, "q": ubq, "allow_unrelated": True}])
    assert "look unrelated" in documents[0]["error"]
    assert documents[1]["pairing"]["relatedness"]["unrelated"] is True


def test_chains_as_lists_and_align():
    hb = str(DATA / "align" / "1dke_hemoglobin_ca.pdb")
    # A list takes its chains in order, as "FILE:A,B" does.
    listed = hingefit.compare_files(hb, hb, p_chain=["A", "B"], q_chain=("C", "D"))
    assert listed["inputs"]["P"]["chain_id"] == "A,B"
    pairs = listed["pairing"]["pairs"]
    assert len(pairs) == 141 + 146
    assert pairs[0] == ["A1", "C1"] and pairs[-1] == ["B146", "D146"]
    # align: the alignment as text, its gapped lines of equal length, one mark a pair.
    aligned = hingefit.align(str(EXAMPLES / "4ake_A_ca.pdb"), str(EXAMPLES / "1ake_A_ca.pdb"), flexible=True)
    a = aligned["alignment"]
    assert len(a["p"]) == len(a["q"]) == len(a["close"]) == len(a["domains"])
    assert a["p"].replace("-", "") == a["q"].replace("-", "")  # one protein, one sequence
    assert a["n_close"] == a["close"].count(":") == 214
    assert aligned["pairing"]["method"] == "structure"
    assert aligned["pairing"]["aligned"]["n"] == 214


def test_a_name_matches_whole():
    with pytest.raises(RuntimeError, match=r"^no chain 'A' in model 1 of '.*chain_names.cif' "
                                           r"\(its chains: 'AA', 'AB', 'BA', 'B'\)$"):
        hingefit.compare_files(CHAIN_NAMES, CHAIN_NAMES, p_chain="A")


def test_read_structure_gives_whole_chain_names():
    structure = hingefit.read_structure(CHAIN_NAMES)
    chains = structure["models"][0]["chains"]
    assert [c["ter_chain_name"] for c in chains] == ["AA", "AB", "BA", "B"]
    assert [c["ter_chain_id"] for c in chains] == ["A", "A", "B", "B"]
    for chain, name in zip(chains, ["AA", "AB", "BA", "B"]):
        assert set(chain["chain_names"].tolist()) == {name}
        assert set(chain["chain_ids"].tolist()) == {name[0]}
    # A PDB file's one column is the whole name; a blank one is the empty name.
    pdb = hingefit.read_structure(str(EXAMPLES / "1hpv_ligand.pdb"))["models"][0]
    assert set(pdb["chains"][0]["chain_names"].tolist()) == {"A"}
    assert set(pdb["unchained"]["chain_names"].tolist()) == {""}


def test_compressed_files_read_as_the_plain_ones(tmp_path):
    for name in ["1ake_A_closed.cif", "2k39_nmr_truncated.pdb"]:
        original = EXAMPLES / name
        packed = tmp_path / (name + ".gz")
        packed.write_bytes(gzip.compress(original.read_bytes()))
        a = hingefit.read_structure(str(original))
        b = hingefit.read_structure(str(packed))
        assert b["pdb_id"] == a["pdb_id"]
        assert len(b["models"]) == len(a["models"])
        for ma, mb in zip(a["models"], b["models"]):
            for ca, cb in zip(ma["chains"] + [ma["unchained"]], mb["chains"] + [mb["unchained"]]):
                assert (ca["coordinates"] == cb["coordinates"]).all()
                assert (ca["chain_names"] == cb["chain_names"]).all()
    packed = tmp_path / "4ake_A_ca.pdb.gz"
    packed.write_bytes(gzip.compress(pathlib.Path(OPEN).read_bytes()))
    got = plain(hingefit.compare_files(str(packed), str(EXAMPLES / "1ake_A_ca.pdb")))
    want = plain(hingefit.compare_files(OPEN, str(EXAMPLES / "1ake_A_ca.pdb")))
    got["inputs"]["P"]["path"] = want["inputs"]["P"]["path"]
    assert got == want


def pymol_python():
    """An interpreter that can import PyMOL (Debian's pymol package), or None."""
    for candidate in [sys.executable, "/usr/bin/python3"]:
        if candidate and shutil.which(candidate) and subprocess.run(
                [candidate, "-c", "import pymol"], capture_output=True, check=False).returncode == 0:
            return candidate
    return None


# Runs the script in PyMOL without a window, then prints, for every region, the atoms
# of the moved copy of Q's region, the atoms of P's residues and the RMSD between them.
PYMOL_CHECK = r"""
import json, math, sys
from pymol import cmd
script, doc_path = sys.argv[1], sys.argv[2]
doc = json.load(open(doc_path))
cmd.load(script)
p_chain = 'hinge_P and chain ' + doc['inputs']['P']['chain_id']
out = []
for region in doc['regions']:
    n = region['region']
    first, last = region['p_residues']['first']['residue_no'], region['p_residues']['last']['residue_no']
    p_sel = '%s and resi %d-%d and name CA' % (p_chain, first, last)
    q = cmd.get_coords('Q_region_%d' % n)
    p = cmd.get_coords(p_sel)
    rmsd = math.sqrt(sum(sum((a - b) ** 2 for a, b in zip(x, y)) for x, y in zip(p, q)) / len(p))
    out.append({'region': n, 'q_atoms': cmd.count_atoms('Q_region_%d' % n), 'p_atoms': cmd.count_atoms(p_sel),
                'rmsd': rmsd})
print(json.dumps(out))
"""


@pytest.mark.parametrize("p_chain, q_chain, k", [("AA", "AB", 6), ("BA", "B", 2)])
def test_pymol_script_selects_and_moves_each_region(tmp_path, p_chain, q_chain, k):
    script = tmp_path / "view.pml"
    doc_path = tmp_path / "view.json"
    done = subprocess.run([tools(), "compare", "-k", str(k), "--pymol", str(script), "--json", str(doc_path),
                           CHAIN_NAMES + ":" + p_chain, CHAIN_NAMES + ":" + q_chain],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    text = script.read_text()
    # The chains go by their whole names, compared with PyMOL's in Python.
    assert f"\nP_CHAIN_NAME = '{p_chain}'\n" in text
    assert f"\nQ_CHAIN_NAME = '{q_chain}'\n" in text
    python = pymol_python()
    if python is None:
        pytest.skip("PyMOL is not installed (Debian's pymol package)")
    run = subprocess.run([python, "-c", PYMOL_CHECK, str(script), str(doc_path)], capture_output=True, text=True,
                         check=False, cwd=tmp_path, timeout=300)
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout.strip().splitlines()[-1])
    doc = json.loads(doc_path.read_text())
    assert len(seen) == len(doc["regions"]) == k + 1
    for got, region in zip(seen, doc["regions"]):
        assert got["q_atoms"] == got["p_atoms"] == region["n_pairs"]
        # The moved copy of Q's region lies on P's residues as closely as the report
        # says: the reported RMSD comes from single-precision sums of squares, whose
        # residual at coordinates near 50 differs from the direct one by a few 0.001.
        assert math.isclose(got["rmsd"], region["rmsd"], abs_tol=1e-2)
