"""The ensemble analysis: the adenylate kinase closed-to-open trajectory through
MDAnalysis and mdtraj against the same frames given to 'hingefit-tools ensemble'
as a multi-model PDB file, the GROMACS files read by the command against
MDAnalysis, and the ubiquitin NMR ensemble against an independent NumPy
computation of the summed range table, its dynamic programme and the RMSF.
"""

import json
import os
import pathlib
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
TEST_DATA = pathlib.Path(os.environ.get("HINGEFIT_TEST_DATA_DIR", REPO / "tests" / "data"))
NMR = EXAMPLES / "1d3z_nmr.pdb"

warnings.filterwarnings("ignore", category=DeprecationWarning)


def tools():
    path = os.environ.get("HINGEFIT_TOOLS_BINARY")
    if not path:
        pytest.skip("HINGEFIT_TOOLS_BINARY is not set (the ctest python.ensemble sets it)")
    return path


def run_tools(*words):
    return subprocess.run([tools(), "ensemble", *map(str, words)], capture_output=True, text=True)


def command_json(tmp_path, *words):
    out = tmp_path / "ensemble.json"
    done = run_tools(*words, "--json", out)
    assert done.returncode == 0, done.stderr
    return json.loads(out.read_text())


def adk_universe():
    mda = pytest.importorskip("MDAnalysis")
    return mda.Universe(str(TEST_DATA / "adk_ca.pdb"), str(TEST_DATA / "adk_ca.dcd"))


def domain_of(document):
    """Residue number -> domain name."""
    return {int(r["residue"].lstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ")): r["domain"] for r in document["residues"]}


def angles(document):
    """Frame -> {domain name: rotation angle}."""
    return {f["frame"]: {d["domain"]: d["rotation_deg"] for d in f["domains"]} for f in document["frames"]}


@pytest.fixture(scope="module")
def adk():
    return hingefit.ensemble(adk_universe())


def test_adk_joint_cut_gives_core_nmp_and_lid(adk):
    of = domain_of(adk)
    core, nmp, lid = of[10], of[45], of[140]
    assert len({core, nmp, lid}) == 3
    assert len(adk["domains"]) == 3
    # CORE is the largest, the reference; it holds both ends of the chain.
    reference = [d["name"] for d in adk["domains"] if d["reference"]]
    assert reference == [core] and of[200] == core and of[100] == core
    assert all(of[r] == nmp for r in range(35, 60)) and all(of[r] == lid for r in range(125, 155))


def pair_domain_holding(pair, residue):
    """The domain of a pair comparison that holds the residue ("X:30-67" ranges)."""
    for d in pair["domains"]:
        for text in d["residues"]:
            lo, hi = (int(x) for x in text.split(":")[-1].split("-"))
            if lo <= residue <= hi:
                return d
    raise AssertionError(f"no domain holds residue {residue}")  # pragma: no cover


def test_adk_angles_rise_to_the_pair_comparison_of_the_end_structures(adk):
    pair = hingefit.compare_files(str(TEST_DATA / "adk_closed_ca.pdb"), str(TEST_DATA / "adk_open_ca.pdb"))
    of = domain_of(adk)
    by_frame = angles(adk)
    last = {d["domain"]: d for d in adk["frames"][-1]["domains"]}
    for residue in (45, 140):
        name = of[residue]
        paired = pair_domain_holding(pair, residue)
        assert by_frame[0][name] < 5.0
        assert abs(by_frame[97][name] - paired["rotation_deg"]) < 5.0, (name, by_frame[97][name], paired)
        assert by_frame[97][name] > 30.0
    # The screw motions of the last frame are those of the pair comparison of frame
    # 0 with frame 97 (both in frame 0's coordinates), its domains being the same.
    u = adk_universe()
    ends = [u.trajectory[i].positions.copy() for i in (0, 97)]
    pair = hingefit.compare(ends[0], ends[1])
    region_of = {}
    for r in pair["regions"]:
        for position in range(r["positions"]["first"], r["positions"]["last"] + 1):
            region_of[position] = r["region"]
    for residue in (45, 140):
        paired = next(d for d in pair["domains"] if region_of[residue] in d["regions"])
        mine = last[of[residue]]
        assert abs(mine["rotation_deg"] - paired["rotation_deg"]) < 2.0
        assert np.array(mine["axis"]["direction"]) @ np.array(paired["screw_axis"]["direction"]) > 0.99
        assert abs(mine["translation"] - paired["screw_axis"]["translation"]) < 0.5


def test_adk_command_line_on_the_same_frames_as_a_pdb_file(adk, tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    u = adk_universe()
    models = tmp_path / "adk_models.pdb"
    with mda.Writer(str(models), u.atoms.n_atoms, multiframe=True) as w:
        for _ in u.trajectory:
            w.write(u.atoms)
    cli = command_json(tmp_path, models)
    assert cli["k"] == adk["k"]
    assert [r["last"] for r in cli["regions"]] == [r["last"] for r in adk["regions"]]
    assert [d["ranges"] for d in cli["domains"]] == [d["ranges"] for d in adk["domains"]]
    # The PDB file rounds the coordinates to 0.001 A.
    a, b = cli["frames"], adk["frames"]
    assert [f["frame"] for f in a] == [f["frame"] for f in b] == list(range(98))
    assert np.allclose([f["rmsd"] for f in a], [f["rmsd"] for f in b], atol=2e-3)
    assert np.allclose([f["rmsdh"] for f in a], [f["rmsdh"] for f in b], atol=2e-3)
    for fa, fb in zip(a, b):
        assert np.allclose([d["rotation_deg"] for d in fa["domains"]], [d["rotation_deg"] for d in fb["domains"]],
                           atol=0.05)
    assert np.allclose([r["rmsf_global"] for r in cli["residues"]], adk["arrays"]["rmsf_global"], atol=2e-3)
    assert np.allclose([r["rmsf_domain"] for r in cli["residues"]], adk["arrays"]["rmsf_domain"], atol=2e-3)


def test_adk_through_mdtraj_and_numpy_as_through_mdanalysis(adk):
    md = pytest.importorskip("mdtraj")
    traj = md.load(str(TEST_DATA / "adk_ca.dcd"), top=str(TEST_DATA / "adk_ca.pdb"))
    via_mdtraj = hingefit.ensemble(traj)
    u = adk_universe()
    array = np.array([u.atoms.positions.copy() for _ in u.trajectory])
    via_array = hingefit.ensemble(array)
    for other in (via_mdtraj, via_array):
        assert other["k"] == adk["k"]
        assert np.allclose(other["arrays"]["rotation_deg"], adk["arrays"]["rotation_deg"], atol=1e-4)
        assert np.allclose(other["arrays"]["rmsf_global"], adk["arrays"]["rmsf_global"], atol=1e-5)
    # An AtomGroup of the same atoms is the same source as its Universe.
    group = hingefit.ensemble(u.select_atoms("name CA"), k=adk["k"])
    assert np.array_equal(group["arrays"]["rotation_deg"], adk["arrays"]["rotation_deg"])


def test_frame_selection_keeps_the_source_numbering():
    u = adk_universe()
    doc = hingefit.ensemble(u, start=10, stop=60, stride=7, reference=24, k=2)
    assert [f["frame"] for f in doc["frames"]] == [10, 17, 24, 31, 38, 45, 52, 59]
    assert doc["reference"] == {"mean": False, "frame": 24}
    by_frame = {f["frame"]: f for f in doc["frames"]}
    assert by_frame[24]["rmsd"] < 1e-4
    # Without a reference, the first frame taken is the reference.
    first = hingefit.ensemble(u, start=10, stop=60, stride=7, k=2)
    assert first["reference"] == {"mean": False, "frame": 10}
    assert first["frames"][0]["rmsd"] < 1e-4
    with pytest.raises(RuntimeError, match="frame 25 is not among the frames taken"):
        hingefit.ensemble(u, start=10, stop=60, stride=7, reference=25)


@pytest.mark.parametrize(
    "frames, options, error, message",
    [
        (np.zeros((3, 5)), {}, ValueError, "shape"),
        (np.zeros((1, 5, 3)), {}, RuntimeError, "1 frame taken"),
        (np.zeros((4, 1, 3)), {}, RuntimeError, "at least 2 are needed"),
        (np.full((4, 5, 3), np.nan), {}, ValueError, "not finite"),
        (np.zeros((4, 5, 3)), {"reference": "median"}, ValueError, "reference"),
        (np.zeros((4, 5, 3)), {"stride": 0}, ValueError, "stride"),
        (np.zeros((4, 5, 3)), {"significance": 1.0}, ValueError, "significance"),
    ],
)
def test_bad_arguments(frames, options, error, message):
    with pytest.raises(error, match=message):
        hingefit.ensemble(frames, **options)


def read_models(path):
    """C-alpha coordinates of every model, as the library holds them (float32)."""
    models, current = [], []
    for line in open(path):
        if line.startswith("ATOM") and line[12:16] == " CA ":
            current.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
        elif line.startswith("ENDMDL"):
            models.append(current)
            current = []
    return np.array(models, dtype=np.float32).astype(np.float64)


def kabsch(p, q):
    """Rotation r and shift t with r q + t closest to p, and the residual."""
    pc, qc = p.mean(axis=0), q.mean(axis=0)
    h = (q - qc).T @ (p - pc)
    u, _, vt = np.linalg.svd(h)
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1.0, 1.0, d]) @ u.T
    moved = (q - qc) @ r.T + pc
    return moved, ((moved - p) ** 2).sum()


def range_table(p, q):
    """MSSD of every range s..e of the pairs, from batched decompositions."""
    n = len(p)
    table = np.zeros((n, n))
    for s in range(n - 1):
        for e in range(s + 1, n):
            table[s, e] = kabsch(p[s:e + 1], q[s:e + 1])[1]
    return table


def best_costs(table, max_k):
    n = len(table)
    dp = [table[0].copy()]
    for k in range(1, max_k + 1):
        row = np.full(n, np.inf)
        for e in range(k, n):
            row[e] = min(dp[k - 1][j - 1] + table[j, e] for j in range(k, e + 1))
        dp.append(row)
    return [dp[k][n - 1] for k in range(max_k + 1)]


def rmsf(moved):
    return np.sqrt(((moved - moved.mean(axis=0)) ** 2).sum(axis=2).mean(axis=0))


@pytest.mark.parametrize("k", [None, 3])
def test_nmr_ensemble_against_numpy(tmp_path, k):
    frames = read_models(NMR)
    assert frames.shape == (10, 76, 3)
    words = [NMR] + (["-k", k, "--min-domain", 10, "--min-rotation", 0, "--min-motion", 0] if k else [])
    doc = command_json(tmp_path, *words)
    table = sum(range_table(frames[0], f) for f in frames)
    expected = best_costs(table, 6)
    assert np.allclose(doc["cost"][:7], expected, rtol=1e-6, atol=1e-9)
    # RMSF after the global fit and after each domain's own.
    global_moved = np.array([kabsch(frames[0], f)[0] for f in frames])
    assert np.allclose([r["rmsf_global"] for r in doc["residues"]], rmsf(global_moved), atol=1e-6)
    names = np.array([r["domain"] for r in doc["residues"]])
    local = np.zeros(76)
    for name in set(names):
        idx = np.flatnonzero(names == name)
        moved = np.array([kabsch(frames[0][idx], f[idx])[0] for f in frames])
        local[idx] = rmsf(moved)
    assert np.allclose([r["rmsf_domain"] for r in doc["residues"]], local, atol=1e-6)
    # Each frame's figures from its own fit.
    rmsd = [np.sqrt(kabsch(frames[0], f)[1] / 76) for f in frames]
    assert np.allclose([f["rmsd"] for f in doc["frames"]], rmsd, atol=1e-6)
    if k:
        assert doc["k"] == 3 and len(doc["domains"]) > 1


def test_nmr_mean_reference_is_the_mean_of_the_frames_fitted_to_it():
    frames = read_models(NMR)
    doc = hingefit.ensemble(frames, reference="mean")
    ref = doc["arrays"]["reference"].astype(np.float64)
    mean = np.array([kabsch(ref, f)[0] for f in frames]).mean(axis=0)
    assert np.sqrt(((mean - ref) ** 2).sum(axis=1).mean()) < 1e-4
    assert doc["reference"]["mean"] and doc["reference"]["frame"] is None


def gromacs_copies(tmp_path):
    """The GRO and XTC fixtures copied out of the checkout: MDAnalysis writes an
    offsets file beside an XTC file it reads."""
    gro, xtc = tmp_path / "adk_oplsaa_ca.gro", tmp_path / "adk_oplsaa_ca.xtc"
    shutil.copy(TEST_DATA / "adk_oplsaa_ca.gro", gro)
    shutil.copy(TEST_DATA / "adk_oplsaa_ca.xtc", xtc)
    return gro, xtc


def test_gromacs_trajectory_read_by_the_command_as_by_mdanalysis(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    gro, xtc = gromacs_copies(tmp_path)
    done = run_tools(xtc, "--topology", gro, "--json", tmp_path / "x.json", "-k", 2)
    if "built without GROMACS" in done.stderr:
        pytest.skip("this build reads no GROMACS trajectory")
    assert done.returncode == 0, done.stderr
    cli = json.loads((tmp_path / "x.json").read_text())
    ours = hingefit.ensemble(mda.Universe(str(gro), str(xtc)), k=2)
    assert len(cli["frames"]) == 10
    for key in ("rmsd", "rmsdh"):
        assert np.allclose([f[key] for f in cli["frames"]], ours["arrays"][key], atol=1e-5)
    assert [r["last"] for r in cli["regions"]] == [r["last"] for r in ours["regions"]]
    assert np.allclose([r["rmsf_global"] for r in cli["residues"]], ours["arrays"]["rmsf_global"], atol=1e-5)


def test_gromacs_trr_and_files_that_are_not_trajectories(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    gro, xtc = gromacs_copies(tmp_path)
    probe = run_tools(xtc, "--topology", gro, "-k", 0)
    if "built without GROMACS" in probe.stderr:
        pytest.skip("this build reads no GROMACS trajectory")
    u = mda.Universe(str(gro), str(xtc))
    trr = tmp_path / "run.trr"
    with mda.Writer(str(trr), u.atoms.n_atoms) as w:
        for _ in u.trajectory:
            w.write(u.atoms)
    from_trr = command_json(tmp_path, trr, "--topology", gro, "-k", 2)
    ours = hingefit.ensemble(mda.Universe(str(gro), str(trr)), k=2)
    assert np.allclose([f["rmsdh"] for f in from_trr["frames"]], ours["arrays"]["rmsdh"], atol=1e-5)
    not_xtc = tmp_path / "text.xtc"
    not_xtc.write_text("REMARK not a trajectory\n")
    cases = [
        ((tmp_path / "none.xtc", "--topology", gro), f"cannot open '{tmp_path / 'none.xtc'}': No such file or directory"),
        ((not_xtc, "--topology", gro), f"'{not_xtc}' is not an XTC file"),
        ((xtc,), f"'{xtc}' needs --topology (a PDB or GRO file of its atoms)"),
        ((xtc, "--topology", TEST_DATA / "adk_closed_ca.pdb", "--atom", "CB"),
         f"'{TEST_DATA / 'adk_closed_ca.pdb'}' has no atom named CB"),
    ]
    for words, message in cases:
        done = run_tools(*words)
        assert (done.returncode, done.stdout, done.stderr) == (1, "", f"hingefit-tools: ensemble: {message}\n")
