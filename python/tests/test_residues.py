"""What each residue did, checked against NumPy: the per-residue deviations of the
document after the global fit and after each domain's own fit, recomputed from the
paired atoms with an SVD superposition of their own; and the whole-atom fitted model
'hingefit-tools compare --fitted' writes, whose domains land on P with the domain
RMSDs the report prints. The ctest python.residues runs this with the built module
and commands in the environment.
"""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
TEST_DATA = pathlib.Path(os.environ.get("HINGEFIT_TEST_DATA_DIR", REPO / "tests" / "data"))

ADK = (str(EXAMPLES / "4ake_A_open.pdb"), str(EXAMPLES / "1ake_A_closed.pdb"))


def tools():
    path = os.environ.get("HINGEFIT_TOOLS_BINARY")
    if not path:
        pytest.skip("HINGEFIT_TOOLS_BINARY is not set (the ctest python.residues sets it)")
    return path


def atom_rows(path):
    """(residue number, atom name, alternate location, xyz) of each ATOM/HETATM line,
    read from the PDB columns without the module."""
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(("ATOM  ", "HETATM")):
            xyz = (float(line[30:38]), float(line[38:46]), float(line[46:54]))
            rows.append((int(line[22:26]), line[12:16], line[16], xyz))
    return rows


def ca_by_number(path):
    """C-alpha of each residue number, its first alternate location."""
    found = {}
    for number, name, _, xyz in atom_rows(path):
        if name == " CA " and number not in found:
            found[number] = np.array(xyz)
    return found


def kabsch(p, q):
    """R, t with R q + t closest to p, by the SVD of the centred correlation."""
    pc, qc = p.mean(axis=0), q.mean(axis=0)
    u, _, vt = np.linalg.svd((q - qc).T @ (p - pc))
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1.0, 1.0, d]) @ u.T
    return r, pc - r @ qc


def distances(p, q, members):
    r, t = kabsch(p[members], q[members])
    return np.linalg.norm(q @ r.T + t - p, axis=1)


def pair_domains(document):
    """Domain number of each pair from the document's regions and domains alone."""
    n = sum(region["n_pairs"] for region in document["regions"])
    domain = np.zeros(n, dtype=int)
    for d in document["domains"]:
        for r in d["regions"]:
            positions = document["regions"][r - 1]["positions"]
            domain[positions["first"] - 1:positions["last"]] = d["domain"]
    return domain


def check_profile(document, p, q):
    # The library holds coordinates as read, in single precision; from there on both
    # sides compute in double precision.
    p, q = (np.asarray(x, dtype=np.float32).astype(np.float64) for x in (p, q))
    residues = document["residues"]
    assert len(residues) == len(p)
    domain = pair_domains(document)
    assert [r["domain"] for r in residues] == domain.tolist()
    d_global = distances(p, q, np.arange(len(p)))
    d_domain = np.zeros(len(p))
    for number in set(domain.tolist()):
        members = np.flatnonzero(domain == number)
        d_domain[members] = distances(p, q, members)[members]
    assert np.max(np.abs(np.array([r["d_global"] for r in residues]) - d_global)) < 1e-6
    assert np.max(np.abs(np.array([r["d_domain"] for r in residues]) - d_domain)) < 1e-6
    return d_domain


def test_deviations_of_files_are_numpys():
    # 4AKE against 1AKE pair by residue number: the pairs are the C-alphas of each number.
    document = hingefit.compare_files(*ADK)
    assert document["pairing"]["method"] == "number"
    p_ca, q_ca = ca_by_number(ADK[0]), ca_by_number(ADK[1])
    labels = [r["label"] for r in document["residues"]]
    numbers = [int(label[1:]) for label in labels]
    assert labels == [f"A{n}" for n in sorted(p_ca)]
    p = np.array([p_ca[n] for n in numbers])
    q = np.array([q_ca[n] for n in numbers])
    d_domain = check_profile(document, p, q)
    # Within its own domain no residue of adenylate kinase is far off; globally the LID is.
    assert d_domain.max() < 5.0 and max(r["d_global"] for r in document["residues"]) > 10.0


def test_deviations_of_arrays_are_numpys():
    # The same from point sets with the hinges asked for, and with one domain (k = 0),
    # where the domain fit is the global one.
    p_ca, q_ca = ca_by_number(ADK[0]), ca_by_number(ADK[1])
    p = np.array([p_ca[n] for n in sorted(p_ca)])
    q = np.array([q_ca[n] for n in sorted(p_ca)])
    for k in (2, 0):
        document = hingefit.compare(p, q, k=k)
        check_profile(document, p, q)
    for r in document["residues"]:
        assert r["domain"] == 1 and r["d_domain"] == r["d_global"]


def report_domain_rmsds(stdout):
    """Domain number -> RMSD from the report's domain table."""
    table = stdout.split("Domains (")[1].split("\n\n")[0].split("Hinges:")[0]
    rmsds = {}
    for line in table.splitlines()[2:]:
        words = line.split()
        if words and words[0].isdigit():
            rmsd = words[3] if words[2] == "reference" else words[4]
            rmsds[int(words[0])] = float(rmsd)
    return rmsds


def cif_atom_rows(path):
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(("ATOM ", "HETATM ")):
            words = line.split()
            rows.append((int(words[14]), words[3], words[4], tuple(float(x) for x in words[9:12])))
    return rows


def test_fitted_model_lands_each_domain_on_p_with_the_reports_rmsd(tmp_path):
    fitted_pdb, fitted_cif = tmp_path / "fitted.pdb", tmp_path / "fitted.cif"
    done = subprocess.run([tools(), "compare", "--fitted", str(fitted_pdb), *ADK], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    done_cif = subprocess.run([tools(), "compare", "--fitted", str(fitted_cif), *ADK], capture_output=True, text=True)
    assert done_cif.returncode == 0, done_cif.stderr
    assert done_cif.stdout == done.stdout

    # Every atom of 1AKE, in its order, both alternate locations of the arginine included.
    q_rows, fitted_rows = atom_rows(ADK[1]), atom_rows(fitted_pdb)
    assert [row[:3] for row in fitted_rows] == [row[:3] for row in q_rows]
    cif_rows = cif_atom_rows(fitted_cif)
    assert [row[3] for row in cif_rows] == [row[3] for row in fitted_rows]

    p_ca, fitted_ca = ca_by_number(ADK[0]), ca_by_number(fitted_pdb)
    document = hingefit.compare_files(*ADK)
    domain = pair_domains(document)
    numbers = np.array([int(r["label"][1:]) for r in document["residues"]])
    rmsds = report_domain_rmsds(done.stdout)
    assert sorted(rmsds) == [1, 2, 3]
    for number, rmsd in rmsds.items():
        members = numbers[domain == number]
        p = np.array([p_ca[n] for n in members])
        f = np.array([fitted_ca[n] for n in members])
        # The report's three decimals, and the file's.
        assert abs(np.sqrt(np.mean(np.sum((f - p) ** 2, axis=1))) - rmsd) <= 1.5e-3


def test_fitted_model_is_written_with_the_other_outputs_or_not_at_all(tmp_path):
    fitted = tmp_path / "fitted.pdb"
    cases = [
        # (extra words, expected message)
        (["--json", str(tmp_path / "missing" / "r.json")], "cannot open"),
        (["--json", str(fitted)], "name the same file"),
    ]
    for words, message in cases:
        done = subprocess.run([tools(), "compare", "--fitted", str(fitted), *words, *ADK], capture_output=True,
                              text=True)
        assert done.returncode != 0 and message in done.stderr, done.stderr
        assert not fitted.exists()
    done = subprocess.run([tools(), "compare", "--fitted", ADK[1], *ADK], capture_output=True, text=True)
    assert done.returncode != 0 and "input" in done.stderr
