"""The Python module against the commands it mirrors, on the real structures of examples/.

compare_files must give the very document 'hingefit-tools compare --json' writes,
compare the figures the hingefit command prints, read_structure what the PDB text
holds, and superpose a motion that puts Q back on P. The ctest python.bindings runs
this with the built module on PYTHONPATH and the built commands in the environment.
"""

import ast
import inspect
import json
import math
import os
import pathlib
import pydoc
import re
import subprocess
import sys

import numpy as np
import pytest

import hingefit

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("HINGEFIT_EXAMPLES_DIR", REPO / "examples"))
TEST_DATA = pathlib.Path(os.environ.get("HINGEFIT_TEST_DATA_DIR", REPO / "tests" / "data"))


def binary(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (the ctest python.bindings sets it)")
    return path


def example(name):
    return str(EXAMPLES / name)


def run(program, *args):
    return subprocess.run([program, *args], capture_output=True, text=True, check=False)


def tools_json(tmp_path, *args):
    """What 'hingefit-tools compare --json' writes for the arguments."""
    out = tmp_path / "result.json"
    done = run(binary("HINGEFIT_TOOLS_BINARY"), "compare", "--json", str(out), *args)
    assert done.returncode == 0, done.stderr
    return json.loads(out.read_text())


def command_message(stderr):
    """The command's messages as the module's exceptions carry them: without the
    "hingefit-tools: compare: " prefix."""
    return "\n".join(re.sub(r"^hingefit-tools: compare: ", "", line) for line in stderr.splitlines() if line)


def ca_coordinates(path):
    """C-alpha coordinates parsed from the PDB columns, independently of the module."""
    rows = []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(("ATOM  ", "HETATM")) and line[12:16] == " CA ":
            rows.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
    return np.array(rows)


def plain(document):
    """A document as json.load gives it: NumPy arrays as lists."""
    if isinstance(document, dict):
        return {key: plain(value) for key, value in document.items()}
    if isinstance(document, list):
        return [plain(value) for value in document]
    if isinstance(document, np.ndarray):
        return document.tolist()
    return document


ADK = (example("4ake_A_open.pdb"), example("1ake_A_closed.pdb"))
ADK_CIF = (example("4ake_A_open.cif"), example("1ake_A_closed.cif"))
MGLUR = (example("1ewt_apo_open.pdb"), example("1ewk_glu_closed-open.pdb"))
ADK_CA = (example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb"))


# ---------------------------------------------------------------------------
# compare_files against 'hingefit-tools compare --json'
# ---------------------------------------------------------------------------

COMPARE_CASES = [
    # (files, keyword arguments, the same as command-line words)
    (ADK, {}, []),
    (ADK, {"k": 4}, ["-k", "4"]),
    (ADK, {"k": 500}, ["-k", "500"]),
    (ADK, {"max_rmsd": 2.0, "min_region": 12}, ["--max-rmsd", "2.0", "--min-region", "12"]),
    (ADK, {"max_rmsd": 0.0}, ["--max-rmsd", "0"]),
    (ADK_CIF, {"k": 3}, ["-k", "3"]),
    (MGLUR, {}, []),
    (MGLUR, {"p_chain": "A", "q_chain": "B", "atom": "N", "min_region": 20},
     ["--atom", "N", "--min-region", "20"]),
    (ADK, {"choose": "max_rmsd"}, ["--choose", "max-rmsd"]),
    (ADK, {"min_domain": 40, "min_rotation": 15.0, "min_motion": 2.0, "significance": 0.001},
     ["--min-domain", "40", "--min-rotation", "15", "--min-motion", "2", "--significance", "0.001"]),
    (ADK, {"noise": 1.0, "reference_residue": "A120"}, ["--noise", "1", "--reference-residue", "A120"]),
]


def test_compare_files_gives_the_domains_of_adenylate_kinase():
    # Open against closed: the CORE in three segments, the NMP-binding domain and the LID.
    result = hingefit.compare_files(*ADK)
    assert result["choice"]["rule"] == "auto" and result["choice"]["k"] == 4
    assert [d["residues"] for d in result["domains"]] == [["A:1-29", "A:68-114", "A:161-214"], ["A:30-67"],
                                                          ["A:115-160"]]
    assert [d["reference"] for d in result["domains"]] == [True, False, False]
    assert all(d["rotation_deg"] > 40.0 for d in result["domains"][1:])
    assert [h["residues"] for h in result["hinges"]] == [["A29", "A30"], ["A67", "A68"], ["A114", "A115"],
                                                         ["A160", "A161"]]


@pytest.mark.parametrize("files, kwargs, words", COMPARE_CASES)
def test_compare_files_is_the_commands_json(tmp_path, files, kwargs, words):
    p, q = files
    p_word = p + (":" + kwargs["p_chain"] if "p_chain" in kwargs else "")
    q_word = q + (":" + kwargs["q_chain"] if "q_chain" in kwargs else "")
    expected = tools_json(tmp_path, *words, p_word, q_word)
    result = hingefit.compare_files(p, q, **kwargs)
    assert list(result) == list(expected)
    assert plain(result) == expected
    # Curves, rotations and shifts come as NumPy arrays, counts as int64 ones.
    assert result["rmsdh"].dtype == np.float64 and result["rmsdh"].shape == (result["max_k"] + 1,)
    for region in result["regions"]:
        assert region["rotation"].shape == (3, 3) and region["shift"].shape == (3,)


def test_compare_files_takes_path_objects(tmp_path):
    expected = tools_json(tmp_path, "-k", "2", *ADK)
    assert plain(hingefit.compare_files(pathlib.Path(ADK[0]), pathlib.Path(ADK[1]), k=2)) == expected


def test_compare_files_blank_chain_and_model(tmp_path):
    # A model of an NMR ensemble; a chain without identifier, named as blank.
    nmr = example("2k39_nmr_truncated.pdb")
    expected = tools_json(tmp_path, "--model", "3", nmr + ":A", nmr)
    assert plain(hingefit.compare_files(nmr, nmr, p_chain="A", model=3)) == expected
    blank = tmp_path / "blank_chain.pdb"
    blank.write_text("".join(line[:21] + " " + line[22:] + "\n" if line.startswith("ATOM") else line + "\n"
                             for line in pathlib.Path(ADK_CA[1]).read_text().splitlines()))
    blank = str(blank)
    expected = tools_json(tmp_path, blank + ": ", ADK_CA[0])
    assert expected["inputs"]["P"]["chain_id"] == "" and expected["inputs"]["P"]["chain_named"]
    assert plain(hingefit.compare_files(blank, ADK_CA[0], p_chain="")) == expected
    assert plain(hingefit.compare_files(blank, ADK_CA[0], p_chain=" ")) == expected


FILE_FAILURES = [
    # (arguments of both, keyword arguments, command-line words)
    ((str(TEST_DATA / "tools_bad_atom.pdb"), ADK[1]), {}, []),
    ((str(TEST_DATA / "tools_no_atoms.pdb"), ADK[1]), {}, []),
    ((example("304d_dna_only.pdb"), ADK[1]), {}, []),
    (ADK, {"model": 2}, ["--model", "2"]),
    (ADK, {"atom": "XYZ"}, ["--atom", "XYZ"]),
    (ADK, {"min_region": 215}, ["--min-region", "215"]),
]


@pytest.mark.parametrize("files, kwargs, words", FILE_FAILURES)
def test_compare_files_failures_carry_the_commands_message(files, kwargs, words):
    done = run(binary("HINGEFIT_TOOLS_BINARY"), "compare", *words, *files)
    assert done.returncode == 1
    with pytest.raises(RuntimeError) as caught:
        hingefit.compare_files(*files, **kwargs)
    assert str(caught.value) == command_message(done.stderr)


def test_compare_files_named_chain_missing():
    with pytest.raises(RuntimeError, match=r"^no chain 'Z' in model 1 of '.*4ake_A_open.pdb' \(its chains: 'A'\)$"):
        hingefit.compare_files(*ADK, p_chain="Z")


def test_compare_files_files_that_cannot_be_opened(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        hingefit.compare_files(ADK[0], str(tmp_path / "missing.pdb"))
    assert caught.value.filename == str(tmp_path / "missing.pdb")
    with pytest.raises(IsADirectoryError):
        hingefit.compare_files(str(tmp_path), ADK[1])
    with pytest.raises(ValueError, match="null byte"):
        hingefit.compare_files(ADK[0] + "\0.pdb", ADK[1])


@pytest.mark.parametrize("kwargs, error", [
    ({"k": -1}, ValueError),
    ({"k": 2**40}, ValueError),
    ({"k": 1.5}, TypeError),
    ({"k": 3, "max_rmsd": 2.0}, ValueError),
    ({"k": 3, "choose": "max_rmsd"}, ValueError),
    ({"choose": "best"}, ValueError),
    ({"choose": 1}, TypeError),
    ({"min_domain": 0}, ValueError),
    ({"min_rotation": 200.0}, ValueError),
    ({"min_motion": float("inf")}, ValueError),
    ({"noise": -1.0}, ValueError),
    ({"reference_residue": 5}, TypeError),
    ({"min_ratio": 1.5}, TypeError),
    ({"significance": 1.0}, ValueError),
    ({"min_motion": "x"}, TypeError),
    ({"max_rmsd": -0.5}, ValueError),
    ({"max_rmsd": float("nan")}, ValueError),
    ({"max_rmsd": 1e300}, ValueError),
    ({"min_region": 0}, ValueError),
    ({"model": 0}, ValueError),
    ({"atom": ""}, ValueError),
    ({"atom": "CAXYZ"}, ValueError),
    ({"atom": 5}, TypeError),
    ({"p_chain": "A\u0100"}, ValueError),
    ({"p_chain": "A\x00"}, ValueError),
    ({"p_model": 0}, ValueError),
    ({"q_model": 1.5}, TypeError),
    ({"residues": "10..20"}, ValueError),
    ({"residues": 10}, TypeError),
    ({"pair": "helix"}, ValueError),
    ({"allow_unrelated": 1}, TypeError),
    ({"p_chain": []}, ValueError),
    ({"p_chain": ["A", None]}, TypeError),
    ({"pair": None}, TypeError),
    ({"q_chain": 1}, TypeError),
])
def test_compare_files_bad_arguments(kwargs, error):
    with pytest.raises(error):
        hingefit.compare_files(*ADK, **kwargs)


def test_failure_messages_do_not_reach_standard_error():
    # The message goes into the exception only; standard error works as before afterwards.
    code = (
        "import hingefit, os, sys\n"
        "try:\n"
        f"    hingefit.compare_files({ADK[0]!r}, {ADK[1]!r}, model=2)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
        "os.write(2, b'after\\n')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"'{ADK[0]}' has no model 2 (it has 1)\n"
    assert done.stderr == "after\n"


# ---------------------------------------------------------------------------
# compare against the hingefit command
# ---------------------------------------------------------------------------

def hingefit_report(*args):
    """The figures the hingefit command prints: RMSD, the one-hinge line, RMSDh(k), regions."""
    done = run(binary("HINGEFIT_BINARY"), *args)
    assert done.returncode == 0, done.stderr
    text = done.stdout
    one = re.search(r"^RMSDh = (\S+), hinge_position = (\d+)/(\d+)$", text, re.M)
    return {
        "rmsd": re.search(r"^RMSD = (\S+)$", text, re.M).group(1),
        "rmsdh_one_hinge": one.group(1),
        "hinge_position": int(one.group(2)) - 1,
        "rmsdh": re.findall(r"^ RMSDh\(\d+\) = (\S+)$", text, re.M),
        "regions": [(int(a) - 1, int(b) - 1, r) for a, b, r in re.findall(r"^ RMSD\[(\d+)\.\.(\d+)\] = (\S+)$", text, re.M)],
    }


def printed(result, one_hinge):
    """The module's results for k hinges and for one hinge in the command's "%f" figures."""
    (single,) = [r for r in one_hinge["regions"] if r["positions"]["first"] == 1]
    return {
        "rmsd": f"{result['rmsd']:f}",
        "rmsdh_one_hinge": f"{result['rmsdh'][1]:f}",
        "hinge_position": single["positions"]["last"] - 1,
        "rmsdh": [f"{x:f}" for x in result["rmsdh"][:result["choice"]["k"] + 1]],
        "regions": [(r["positions"]["first"] - 1, r["positions"]["last"] - 1, f"{r['rmsd']:f}")
                    for r in result["regions"]],
    }


@pytest.mark.parametrize("k", [1, 4, 9, 213])
def test_compare_prints_what_the_command_prints(k):
    p = ca_coordinates(ADK_CA[0])
    q = ca_coordinates(ADK_CA[1])
    words = [] if k == 213 else ["-k", str(k)]
    expected = hingefit_report(*ADK_CA, *words)
    # The single-precision figures are those of the command, digit for digit.
    result = hingefit.compare(p, q, k=k, precision="single")
    assert result["max_k"] == 213 and result["choice"]["k"] == k
    assert printed(result, hingefit.compare(p, q, k=1, precision="single")) == expected
    assert result["rmsdh"].dtype == np.float64


def test_compare_is_the_same_for_every_input_dtype():
    p = ca_coordinates(ADK_CA[0])
    q = ca_coordinates(ADK_CA[1])
    reference = hingefit.compare(p, q, k=5)
    for converted in (p.astype(np.float32), p.astype(np.longdouble), p.tolist()):
        again = hingefit.compare(converted, q, k=5)
        np.testing.assert_array_equal(again["rmsdh"], reference["rmsdh"])
    # Fortran order and a strided view reach the library as the same points.
    np.testing.assert_array_equal(
        hingefit.compare(np.asfortranarray(p), q[::1], k=5)["rmsdh"], reference["rmsdh"])
    # Integer coordinates are points too.
    ints = np.round(p).astype(np.int32)
    np.testing.assert_array_equal(hingefit.compare(ints, q, k=2)["rmsdh"],
                                  hingefit.compare(ints.astype(np.float32), q, k=2)["rmsdh"])


def test_compare_chooses_k_as_the_command_does():
    p = ca_coordinates(ADK_CA[0])
    q = ca_coordinates(ADK_CA[1])
    # The default: the domain rule, as the README's compare run shows.
    auto = hingefit.compare(p, q)
    assert (auto["choice"]["k"], auto["choice"]["rule"]) == (4, "auto")
    assert [list(d["regions"]) for d in auto["domains"]] == [[1, 3, 5], [2], [4]]
    # The old rule: the smallest k with RMSDh(k) <= 1.
    default = hingefit.compare(p, q, max_rmsd=1.0)
    assert (default["choice"]["k"], default["choice"]["rule"]) == (6, "max_rmsd")
    assert {key: default["options"][key] for key in ("k", "max_rmsd", "min_region", "precision")} == {
        "k": None, "max_rmsd": 1.0, "min_region": 1, "precision": "double"}
    assert default["options"]["choose"] == "max_rmsd"
    assert len(default["regions"]) == 7
    lowered = hingefit.compare(p, q, k=10**9)
    assert (lowered["choice"]["k"], lowered["choice"]["rule"]) == (213, "k_lowered")
    none = hingefit.compare(p, q, k=0)
    (region,) = none["regions"]
    assert (region["positions"]["first"], region["positions"]["last"]) == (1, 214)
    assert region["rmsd"] == none["rmsdh"][0] == none["rmsd"]
    regions = hingefit.compare(p, q, min_region=15, max_rmsd=0.0)
    assert regions["max_k"] == 214 // 15 - 1 and regions["choice"]["rule"] == "max_rmsd_unreached"
    assert min(r["n_pairs"] for r in regions["regions"]) >= 15
    assert sum(r["n_pairs"] for r in regions["regions"]) == 214


def test_compare_precision_far_from_the_origin():
    # The adenylate kinase C-alpha pair moved by +500 A on every axis: the figures of the
    # double-precision default stay those of the pair as read, while the single-precision
    # prefix sums lose their digits (an RMSD of 7.19 instead of 7.13).
    p = ca_coordinates(ADK_CA[0])
    q = ca_coordinates(ADK_CA[1])
    near = hingefit.compare(p, q, k=10)
    far = hingefit.compare(p + 500.0, q + 500.0, k=10)
    # At 500 A a float32 coordinate is kept to 3e-5 A, which moves a figure by as much.
    np.testing.assert_allclose(far["rmsdh"], near["rmsdh"], atol=5e-5)
    assert [r["positions"] for r in far["regions"]] == [r["positions"] for r in near["regions"]]
    np.testing.assert_allclose([r["rmsd"] for r in far["regions"]], [r["rmsd"] for r in near["regions"]], atol=5e-5)
    # The RMSD of a direct double-precision fit, checked independently in the library's tests.
    assert f"{near['rmsd']:f}" == "7.130700"
    assert f"{hingefit.compare(p, q, k=10, precision='single')['rmsd']:f}" == "7.130869"
    single = hingefit.compare(p + 500.0, q + 500.0, k=10, precision="single")
    assert single["options"]["precision"] == "single"
    assert abs(single["rmsd"] - near["rmsd"]) > 0.05
    with pytest.raises(ValueError, match=r"^bad precision 'half' \(single or double\)$"):
        hingefit.compare(p, q, precision="half")
    with pytest.raises(TypeError):
        hingefit.compare_files(*ADK, precision=64)


def write_ca_pdb(path, points):
    """Points as the C-alpha atoms of residues 1.. of chain A."""
    path.write_text("".join(
        f"ATOM  {t + 1:5d}  CA  ALA A{t + 1:4d}    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00           C\n"
        for t, (x, y, z) in enumerate(points)) + "END\n")
    return str(path)


def two_domain_pair(n=60, hinge=35, seed=3):
    """P and a Q made of P's two parts each moved rigidly its own way, plus noise."""
    rng = np.random.default_rng(seed)
    p = np.cumsum(rng.normal(0.0, 2.2, size=(n, 3)), axis=0)
    q = np.vstack([rotated(p[:hinge], "z", 25.0) + [3, 1, 0], rotated(p[hinge:], "y", -50.0) + [0, -4, 6]])
    return p, q + rng.normal(0.0, 0.2, size=q.shape)


FILE_KEYS = ("inputs", "pairing")
# The residue labels of each item of a list, which points do not have.
ITEM_FILE_KEYS = {"regions": ("p_residues", "q_residues"), "domains": ("residues",),
                  "hinges": ("residues", "bending_residues"), "residues": ("label",)}
OPTION_FILE_KEYS = ("pair", "residues")


@pytest.mark.parametrize("kwargs", [{}, {"k": 4}, {"k": 500}, {"max_rmsd": 2.0, "min_region": 12},
                                    {"max_rmsd": 0.0}, {"k": 0}])
@pytest.mark.parametrize("files", ["adk", "two_domains"])
def test_compare_is_compare_files_on_the_same_coordinates(tmp_path, files, kwargs):
    if files == "adk":
        p_file, q_file = ADK_CA
    else:
        p, q = two_domain_pair()
        p_file, q_file = write_ca_pdb(tmp_path / "p.pdb", p), write_ca_pdb(tmp_path / "q.pdb", q)
    # The coordinates as the files hold them.
    p, q = (hingefit.read_structure(f)["models"][0]["chains"][0]["coordinates"] for f in (p_file, q_file))
    from_files = hingefit.compare_files(p_file, q_file, **kwargs)
    from_arrays = hingefit.compare(p, q, **kwargs)
    assert list(from_arrays) == [key for key in from_files if key not in FILE_KEYS]
    for key, value in from_arrays.items():
        if key in ITEM_FILE_KEYS:
            assert len(value) == len(from_files[key])
            for mine, theirs in zip(value, from_files[key]):
                assert list(mine) == [k for k in theirs if k not in ITEM_FILE_KEYS[key]]
                for name, figure in mine.items():
                    assert type(figure) is type(theirs[name]), name
                    if isinstance(figure, dict) or figure is None:  # a domain's screw axis
                        assert plain(figure) == plain(theirs[name]), name
                        continue
                    np.testing.assert_array_equal(figure, theirs[name], err_msg=name)
                    assert getattr(figure, "dtype", None) == getattr(theirs[name], "dtype", None), name
        elif key == "options":
            assert value == {k: v for k, v in from_files["options"].items() if k not in OPTION_FILE_KEYS}
        else:
            assert type(value) is type(from_files[key]), key
            assert plain(value) == plain(from_files[key]), key


def test_compare_two_rigid_parts_need_one_hinge():
    # Q made of two rigid copies of P's halves, each moved its own way: one hinge fits
    # exactly, and each region's motion carries its part of Q back onto P.
    rng = np.random.default_rng(7)
    p = rng.uniform(-10, 10, size=(40, 3))
    q = np.vstack([rotated(p[:25], "z", 40.0) + [5, 0, 0], rotated(p[25:], "x", -70.0) + [0, -3, 8]])
    result = hingefit.compare(p, q, max_rmsd=1.0)
    assert result["rmsdh"][0] > 1.0 and result["rmsdh"][1] < 0.01
    assert result["choice"]["k"] == 1
    # The domain rule takes the hinge once a part of 15 points may be a domain.
    assert hingefit.compare(p, q)["choice"]["k"] == 0
    by_domains = hingefit.compare(p, q, min_domain=15)
    assert by_domains["choice"]["k"] == 1 and len(by_domains["domains"]) == 2
    assert [(r["positions"]["first"], r["positions"]["last"]) for r in result["regions"]] == [(1, 25), (26, 40)]
    for region in result["regions"]:
        part = slice(region["positions"]["first"] - 1, region["positions"]["last"])
        moved = (q[part] + region["shift"]) @ region["rotation"].T
        assert np.abs(moved - p[part]).max() < 1e-3
        assert region["rmsd"] < 0.01


@pytest.mark.parametrize("p, q, kwargs, error", [
    (np.zeros((5, 2)), np.zeros((5, 2)), {}, ValueError),
    (np.zeros(15), np.zeros(15), {}, ValueError),
    (np.zeros((5, 3, 1)), np.zeros((5, 3, 1)), {}, ValueError),
    (np.zeros((5, 3)), np.zeros((6, 3)), {}, ValueError),
    (np.zeros((1, 3)), np.zeros((1, 3)), {}, ValueError),
    (np.zeros((0, 3)), np.zeros((0, 3)), {}, ValueError),
    (np.full((5, 3), np.nan), np.zeros((5, 3)), {}, ValueError),
    (np.full((5, 3), 1e39), np.zeros((5, 3)), {}, ValueError),
    (np.zeros((5, 3), dtype=complex), np.zeros((5, 3)), {}, ValueError),
    (np.array([["a", "b", "c"]] * 5), np.zeros((5, 3)), {}, ValueError),
    ([[1, 2, 3], [4, 5]], np.zeros((2, 3)), {}, ValueError),
    ("not points", np.zeros((5, 3)), {}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"min_region": 0}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"min_region": 6}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"k": -1}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"k": 2.0}, TypeError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"k": 2, "max_rmsd": 0.5}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"max_rmsd": float("nan")}, ValueError),
    (np.zeros((5, 3)), np.zeros((5, 3)), {"max_k": 2}, TypeError),
])
@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
def test_compare_bad_input(p, q, kwargs, error):
    with pytest.raises(error):
        hingefit.compare(p, q, **kwargs)


def test_a_table_too_large_for_memory_is_a_memory_error():
    # So many pairs that the range table alone (2 n^2 bytes) needs 5% more than the
    # machine's physical memory: it is refused before it is reserved, which is
    # memory, not a bug.
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    n = math.ceil(math.sqrt(1.05 * physical / 2.0))
    points = np.random.default_rng(5).normal(size=(n, 3)) * 20.0
    with pytest.raises(MemoryError, match=rf"^out of memory for the RMSDh table of {n} pairs \(\d+ MB\)$"):
        hingefit.compare(points, points + 1.0, k=3)


def test_bad_shape_message_names_the_array():
    with pytest.raises(ValueError, match=r"^q_coords must be an N x 3 array, not one of shape \(4, 2\)$"):
        hingefit.compare(np.zeros((4, 3)), np.zeros((4, 2)))


# ---------------------------------------------------------------------------
# superpose
# ---------------------------------------------------------------------------

def rotated(points, axis, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    matrix = {
        "x": [[1, 0, 0], [0, c, -s], [0, s, c]],
        "y": [[c, 0, s], [0, 1, 0], [-s, 0, c]],
        "z": [[c, -s, 0], [s, c, 0], [0, 0, 1]],
    }[axis]
    return np.asarray(points) @ np.array(matrix).T


def test_superpose_brings_a_rotated_copy_back():
    p = ca_coordinates(ADK_CA[0])
    q = rotated(rotated(p, "x", 90.0), "z", 33.0) + [12.5, -40.0, 7.25]
    result = hingefit.superpose(p, q)
    moved = (q + result["shift"]) @ result["rotation"].T
    assert np.abs(moved - p).max() < 2e-3
    assert result["rmsd"] < 2e-3
    rotation = result["rotation"]
    np.testing.assert_allclose(rotation @ rotation.T, np.eye(3), atol=1e-5)
    assert np.linalg.det(rotation) == pytest.approx(1.0, abs=1e-5)


def test_superpose_rmsd_is_measured_on_the_moved_points():
    p = ca_coordinates(ADK_CA[0])
    q = ca_coordinates(ADK_CA[1])
    result = hingefit.superpose(p, q)
    moved = (q + result["shift"]) @ result["rotation"].T
    direct = math.sqrt(((moved - p) ** 2).sum() / len(p))
    assert result["rmsd"] == pytest.approx(direct, abs=1e-3)
    # Double precision by default, as compare: the same RMSD to the float it keeps
    # (7.130700 for adenylate kinase, where single-precision statistics give 7.130869).
    assert result["rmsd"] == pytest.approx(hingefit.compare(p, q, k=1)["rmsd"], abs=1e-6)
    assert result["rmsd"] == pytest.approx(7.1307, abs=5e-6)
    single = hingefit.superpose(p, q, precision="single")
    assert single["rmsd"] == hingefit.compare(p, q, k=1, precision="single")["rmsd"]
    assert single["rmsd"] == pytest.approx(7.130869, abs=5e-6)


def test_superpose_precision_must_be_a_word_it_knows():
    p = ca_coordinates(ADK_CA[0])
    with pytest.raises(ValueError, match=r"^bad precision 'half' \(single or double\)$"):
        hingefit.superpose(p, p, precision="half")
    with pytest.raises(TypeError):
        hingefit.superpose(p, p, precision=2)


def test_superpose_pure_shift():
    p = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]])
    result = hingefit.superpose(p, p + [1.0, -2.0, 0.5])
    np.testing.assert_allclose(result["rotation"], np.eye(3), atol=1e-5)
    np.testing.assert_allclose(result["shift"], [-1.0, 2.0, -0.5], atol=1e-5)


@pytest.mark.parametrize("p, q", [
    (np.zeros((3, 3)), np.zeros((4, 3))),
    (np.zeros((0, 3)), np.zeros((0, 3))),
    (np.zeros((4, 4)), np.zeros((4, 4))),
    (np.full((4, 3), np.inf), np.zeros((4, 3))),
])
def test_superpose_bad_input(p, q):
    with pytest.raises(ValueError):
        hingefit.superpose(p, q)


# ---------------------------------------------------------------------------
# read_structure
# ---------------------------------------------------------------------------

def atom_lines(path):
    return [line for line in pathlib.Path(path).read_text().splitlines() if line.startswith(("ATOM  ", "HETATM"))]


def all_atoms(model):
    parts = [*model["chains"], model["unchained"]]
    return {key: np.concatenate([part[key] for part in parts]) for key in parts[0] if key in model["unchained"]}


def test_read_structure_holds_every_atom_record():
    path = example("1a0q_icode.pdb")  # insertion codes, two chains, ligand and water after the last TER
    structure = hingefit.read_structure(path)
    assert structure["path"] == path
    assert structure["pdb_id"] == "1A0Q"
    (model,) = structure["models"]
    assert model["id"] == -1
    atoms = all_atoms(model)
    lines = atom_lines(path)
    assert len(atoms["names"]) == len(lines)
    # Names as one writes them, and the four columns as the file has them.
    assert atoms["names"].tolist() == [line[12:16].strip() for line in lines]
    assert atoms["name_fields"].tolist() == [line[12:16] for line in lines]
    assert atoms["altlocs"].tolist() == [line[16] for line in lines]
    assert atoms["residue_names"].tolist() == [line[17:20] for line in lines]
    assert atoms["chain_ids"].tolist() == [line[21] for line in lines]
    assert atoms["residue_numbers"].tolist() == [int(line[22:26]) for line in lines]
    assert atoms["insertion_codes"].tolist() == [line[26] for line in lines]
    assert atoms["serials"].tolist() == [int(line[6:11]) for line in lines]
    assert atoms["hetatm"].tolist() == [line.startswith("HETATM") for line in lines]
    expected = np.array([[float(line[30:38]), float(line[38:46]), float(line[46:54])] for line in lines],
                        dtype=np.float32)
    assert atoms["coordinates"].dtype == np.float32
    np.testing.assert_array_equal(atoms["coordinates"], expected)
    assert "A" in atoms["insertion_codes"][atoms["chain_ids"] == "H"].tolist()
    first = model["chains"][0]
    assert first["with_ter"] and first["ter_chain_id"] == "L" and first["chain_type"] == 0


def test_read_structure_models_of_an_ensemble():
    structure = hingefit.read_structure(example("2k39_nmr_truncated.pdb"))
    assert [m["id"] for m in structure["models"]] == [1, 2, 3]
    sizes = {len(m["chains"][0]["names"]) for m in structure["models"]}
    assert len(sizes) == 1


def test_read_structure_mmcif_as_its_pdb_form():
    from_cif = hingefit.read_structure(example("4ake_A_open.cif"))
    from_pdb = hingefit.read_structure(example("4ake_A_open.pdb"))
    cif_chain = from_cif["models"][0]["chains"][0]
    pdb_chain = from_pdb["models"][0]["chains"][0]
    np.testing.assert_array_equal(cif_chain["coordinates"], pdb_chain["coordinates"])
    for key in ("names", "name_fields", "residue_names", "residue_numbers", "chain_ids", "altlocs"):
        assert cif_chain[key].tolist() == pdb_chain[key].tolist(), key


def test_read_structure_coordinates_feed_compare():
    p = hingefit.read_structure(ADK_CA[0])["models"][0]["chains"][0]["coordinates"]
    q = hingefit.read_structure(ADK_CA[1])["models"][0]["chains"][0]["coordinates"]
    assert printed(hingefit.compare(p, q, k=4, precision="single"),
                   hingefit.compare(p, q, k=1, precision="single")) == hingefit_report(*ADK_CA, "-k", "4")


def test_read_structure_failures(tmp_path):
    with pytest.raises(FileNotFoundError):
        hingefit.read_structure(tmp_path / "missing.pdb")
    with pytest.raises(IsADirectoryError):
        hingefit.read_structure(tmp_path)
    with pytest.raises(RuntimeError, match=r"^Failed processing ATOM line\nerror in reading '.*tools_bad_atom.pdb'$"):
        hingefit.read_structure(TEST_DATA / "tools_bad_atom.pdb")
    with pytest.raises(RuntimeError, match="error in reading"):
        hingefit.read_structure(TEST_DATA / "mmcif_truncated.cif")


# ---------------------------------------------------------------------------
# Signatures: the docstrings, the stub and the arguments the functions take
# ---------------------------------------------------------------------------

def stub_functions():
    stub = ast.parse(pathlib.Path(hingefit.__file__).with_name("__init__.pyi").read_text())
    return {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}


def parameters(function):
    """(name, annotation, default) of each parameter of a parsed def; **name for
    the keyword arguments of a function that takes any."""
    args = function.args
    defaults = [None] * (len(args.args) - len(args.defaults)) + args.defaults
    named = [(a.arg, ast.unparse(a.annotation), None if d is None else ast.unparse(d))
             for a, d in zip(args.args, defaults)]
    if args.kwarg is not None:
        named.append(("**" + args.kwarg.arg, ast.unparse(args.kwarg.annotation), None))
    return named


def signature_name(parameter):
    return "**" + parameter.name if parameter.kind is parameter.VAR_KEYWORD else parameter.name


def test_docstrings_and_signatures_are_the_stubs():
    functions = stub_functions()
    assert sorted(functions) == sorted(hingefit.__all__)
    for name, function in functions.items():
        first = getattr(hingefit, name).__doc__.splitlines()[0]
        (documented,) = ast.parse(f"def {first}: ...").body
        assert (documented.name, parameters(documented)) == (name, parameters(function))
        # What inspect.signature reads: the same names and defaults.
        signature = inspect.signature(getattr(hingefit, name))
        assert [(signature_name(p), None if p.default is p.empty else p.default)
                for p in signature.parameters.values()] == \
            [(p, None if d is None else ast.literal_eval(d)) for p, _, d in parameters(function)]
    shown = pydoc.render_doc(hingefit, renderer=pydoc.plaintext)
    assert "handle" not in shown and "compare(p_coords: ArrayLike" in shown


REQUIRED = {"p_coords": ca_coordinates(ADK_CA[0]), "q_coords": ca_coordinates(ADK_CA[1]),
            "p": ADK[0], "q": ADK[1], "path": ADK_CA[0], "pairs": [ADK],
            "frames": np.stack([ca_coordinates(ADK_CA[0])] * 3)}


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_functions_take_the_stubs_keywords_and_defaults(name):
    # Every argument by its name, the optional ones with the stub's default: the
    # same result as the call that leaves them out.
    function = getattr(hingefit, name)
    named = {}
    for parameter, _, default in parameters(stub_functions()[name]):
        if parameter.startswith("**"):
            continue
        named[parameter] = REQUIRED[parameter] if default is None else ast.literal_eval(default)
    required = {key: value for key, value in named.items() if key in REQUIRED}
    assert plain(function(**named)) == plain(function(**required))


# ---------------------------------------------------------------------------
# compare_many against compare_files pair by pair, and against the lines that
# 'hingefit-tools batch' writes for the same pairs as a manifest
# ---------------------------------------------------------------------------

ONE_FILE_DIMER = example("1ewk_glu_closed-open.pdb")
RECEPTOR_CA = (example("3kg2_A_ca.pdb"), example("3kg2_B_ca.pdb"))

# (a pair as compare_many takes it, compare_files' arguments for it, the manifest line);
# the run gives k=2 (-k 2) to every pair.
MANY_PAIRS = [
    (ADK, {"k": 2}, f"{ADK[0]} {ADK[1]}"),
    ({"p": ADK_CIF[0], "q": ADK_CIF[1], "k": 5}, {"k": 5}, f"{ADK_CIF[0]} {ADK_CIF[1]} -k 5"),
    ({"p": ONE_FILE_DIMER, "q": ONE_FILE_DIMER, "p_chain": "A", "q_chain": "B", "min_region": 20},
     {"p_chain": "A", "q_chain": "B", "min_region": 20, "k": 2},
     f"{ONE_FILE_DIMER}:A {ONE_FILE_DIMER}:B --min-region 20"),
    (RECEPTOR_CA, {"k": 2}, f"{RECEPTOR_CA[0]} {RECEPTOR_CA[1]}"),
    ({"p": ADK[0], "q": ADK[1], "max_rmsd": 1.5, "k": None}, {"max_rmsd": 1.5}, f"{ADK[0]} {ADK[1]} --max-rmsd 1.5"),
]


def without_pair(document):
    document = plain(document)
    del document["pair"]
    return document


@pytest.mark.parametrize("jobs", [None, 1, 3])
def test_compare_many_documents_are_compare_files(jobs):
    results = hingefit.compare_many([pair for pair, _, _ in MANY_PAIRS], jobs=jobs, k=2)
    assert len(results) == len(MANY_PAIRS)
    for line, (result, (pair, kwargs, _)) in enumerate(zip(results, MANY_PAIRS), start=1):
        p, q = (pair["p"], pair["q"]) if isinstance(pair, dict) else pair
        assert result["pair"]["line"] == line
        expected = hingefit.compare_files(p, q, **kwargs)
        assert without_pair(result) == plain(expected)
        # The same Python types: NumPy arrays where compare_files gives them.
        assert type(result["rmsdh"]) is type(expected["rmsdh"])


def test_compare_many_documents_are_the_batch_commands_lines(tmp_path):
    manifest = tmp_path / "pairs.txt"
    manifest.write_text("".join(words + "\n" for _, _, words in MANY_PAIRS))
    out = tmp_path / "out.jsonl"
    done = run(binary("HINGEFIT_TOOLS_BINARY"), "batch", "-k", "2", "-o", str(out), str(manifest))
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in out.read_text().splitlines()]
    results = hingefit.compare_many([pair for pair, _, _ in MANY_PAIRS], k=2)
    assert [plain(r) for r in results] == lines


def test_compare_many_failed_pairs_carry_the_message_and_the_others_run(tmp_path):
    missing = str(tmp_path / "missing.pdb")
    results = hingefit.compare_many([ADK, (missing, ADK[1]), {"p": ADK[0], "q": ADK[1], "p_chain": "Z"}])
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
    (lambda: hingefit.compare_many([ADK, {"p": ADK[0], "q": ADK[1], "k": -1}]), ValueError),
    (lambda: hingefit.compare_many([ADK], jobs=0), ValueError),
])
def test_compare_many_bad_arguments_raise_before_any_pair_runs(call, error):
    with pytest.raises(error):
        call()


def test_compare_many_of_no_pairs():
    assert hingefit.compare_many([]) == []
