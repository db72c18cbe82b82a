"""Structure objects of gemmi, Biopython and MDAnalysis as inputs: the same chain
given as a file name and as each library's structure, model, chain, universe or
atom group gives the same document, residue labels (insertion codes too) and all;
the result names the object and no temporary file stays behind. Each library's
cases skip where it is not installed, and importing hingefit imports none of them.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
# Two chains (L, H); H has residues 52A, 82A, 82B and 82C.
ANTIBODY = str(EXAMPLES / "1a0q_icode.pdb")
HINGE = ("H", 82, "A")


def plain(document):
    return json.loads(json.dumps(document, default=lambda array: array.tolist()))


def rotated_after(source, target, chain, hinge, degrees=35.0):
    """Chain `chain` of the PDB file with every atom after residue `hinge` (chain,
    number, insertion code) turned about an axis through that residue's C-alpha:
    two rigid parts that meet at an insertion-coded residue."""
    lines = [line for line in pathlib.Path(source).read_text().splitlines()
             if line.startswith("ATOM") and line[21] == chain]
    key = lambda line: (line[21], int(line[22:26]), line[26].strip())  # noqa: E731
    pivot = next(np.array([float(line[30 + 8 * c:38 + 8 * c]) for c in range(3)])
                 for line in lines if key(line) == hinge and line[12:16] == " CA ")
    a = np.radians(degrees)
    turn = np.array([[np.cos(a), -np.sin(a), 0.0], [np.sin(a), np.cos(a), 0.0], [0.0, 0.0, 1.0]])
    out, seen = [], False
    for line in lines:
        if key(line) == hinge:
            seen = True
        elif seen:
            x = np.array([float(line[30 + 8 * c:38 + 8 * c]) for c in range(3)])
            line = line[:30] + "".join(f"{v:8.3f}" for v in turn @ (x - pivot) + pivot) + line[54:]
        out.append(line)
    pathlib.Path(target).write_text("\n".join(out) + "\nEND\n")


@pytest.fixture(scope="module")
def moved(tmp_path_factory):
    path = tmp_path_factory.mktemp("moved") / "antibody_h_moved.pdb"
    rotated_after(ANTIBODY, path, "H", HINGE)
    return str(path)


def gemmi_structure():
    return pytest.importorskip("gemmi").read_structure(ANTIBODY)


def biopython_structure():
    pdb = pytest.importorskip("Bio.PDB")
    return pdb.PDBParser(QUIET=True).get_structure("1a0q", ANTIBODY)


def mdanalysis_universe():
    mda = pytest.importorskip("MDAnalysis")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mda.Universe(ANTIBODY)


# (what P is, made when the case runs; the p_chain it needs)
SIDES = {
    "gemmi Structure": (gemmi_structure, "H"),
    "gemmi Model": (lambda: gemmi_structure()[0], "H"),
    "gemmi Chain": (lambda: gemmi_structure()[0]["H"], None),
    "Biopython Structure": (biopython_structure, "H"),
    "Biopython Chain": (lambda: biopython_structure()[0]["H"], None),
    "MDAnalysis Universe": (mdanalysis_universe, "H"),
    "MDAnalysis AtomGroup": (lambda: mdanalysis_universe().select_atoms("chainID H"), None),
}


def without_inputs(document):
    return {key: value for key, value in plain(document).items() if key != "inputs"}


@pytest.fixture(scope="module")
def from_file(moved):
    return hingefit.compare_files(ANTIBODY, moved, p_chain="H", k=1)


def test_the_file_itself_cuts_at_the_insertion_coded_hinge(from_file):
    assert [region["p_residues"]["label"] for region in from_file["regions"]] == ["H:2-82A", "H:82B-211"]
    assert from_file["rmsdh"][1] < 0.01 < from_file["rmsd"]


@pytest.mark.parametrize("case", sorted(SIDES))
def test_a_structure_object_gives_the_figures_of_its_file(case, moved, from_file, tmp_path, monkeypatch):
    make, chain = SIDES[case]
    value = make()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    result = hingefit.compare_files(value, moved, p_chain=chain, k=1)
    assert without_inputs(result) == without_inputs(from_file)
    side, expected = result["inputs"]["P"], from_file["inputs"]["P"]
    assert (side["chain_id"], side["n_residues"], side["atom_name"]) == \
        (expected["chain_id"], expected["n_residues"], expected["atom_name"])
    # Named by the object, in the dict and in the JSON text the page embeds.
    assert side["path"].endswith(f"({type(value).__module__.split('.')[0]}.{type(value).__name__})")
    assert json.loads(result.json)["inputs"]["P"]["path"] == side["path"]
    # The temporary file is gone.
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("case", ["gemmi Chain", "Biopython Chain", "MDAnalysis AtomGroup"])
def test_compare_takes_objects_with_its_own_options(case, moved):
    value = SIDES[case][0]()
    q = SIDES[case][0]()
    # Both sides objects, Q the same chain unmoved: nothing moves, one region.
    same = hingefit.compare(value, q)
    assert same["rmsd"] < 1e-6 and len(same["regions"]) == 1
    by_file = hingefit.compare_files(value, moved, k=1, min_region=5)
    assert without_inputs(hingefit.compare(value, moved, 1, None, 5)) == without_inputs(by_file)
    with pytest.raises(TypeError, match="unexpected keyword argument 'pair'"):
        hingefit.compare(value, moved, pair="number")


def test_compare_takes_file_names_as_compare_files_does():
    adk = (str(EXAMPLES / "4ake_A_open.pdb"), EXAMPLES / "1ake_A_closed.pdb")
    assert plain(hingefit.compare(*adk, 2, min_region=3)) == plain(hingefit.compare_files(*adk, k=2, min_region=3))
    # An array against a file name is neither: the arrays' own error.
    with pytest.raises(ValueError, match="q_coords must hold real numbers"):
        hingefit.compare(np.zeros((5, 3)), adk[0])


def test_the_page_of_an_object_names_it(moved, tmp_path):
    value = SIDES["gemmi Chain"][0]()
    page = tmp_path / "page.html"
    result = hingefit.compare_files(value, moved, k=1, html=page)
    text = page.read_text(encoding="utf-8")
    assert text == result.to_html()
    assert "gemmi.Chain" in text and tempfile.gettempdir() + "/hingefit-" not in text


def test_objects_of_unknown_types_are_refused():
    with pytest.raises(TypeError):
        hingefit.compare_files(object(), ANTIBODY)


def test_importing_hingefit_imports_none_of_the_libraries():
    code = ("import sys, hingefit\n"
            "print([m for m in ('gemmi', 'Bio', 'MDAnalysis') if m in sys.modules])\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "[]"


def test_align_takes_objects_as_compare_files_does(moved):
    value = SIDES["Biopython Chain"][0]()
    by_file = hingefit.align(ANTIBODY, moved, p_chain="H")
    by_object = hingefit.align(value, moved)
    assert without_inputs(by_object) == without_inputs(by_file)
    assert by_object["inputs"]["P"]["path"].endswith("(Bio.Chain)")
