"""A small analysis script as a pipeline would write it, with annotations: mypy
--strict must accept it against the installed package's type stub, and it runs.
Usage: typed_example.py EXAMPLES_DIR"""

import pathlib
import sys

import numpy as np
import numpy.typing as npt

import hingefit


def ca_chain(path: pathlib.Path) -> npt.NDArray[np.float32]:
    structure = hingefit.read_structure(path)
    coordinates: npt.NDArray[np.float32] = structure["models"][0]["chains"][0]["coordinates"]
    return coordinates


def main(examples: pathlib.Path) -> None:
    p = ca_chain(examples / "4ake_A_ca.pdb")
    q = ca_chain(examples / "1ake_A_ca.pdb")
    result = hingefit.compare(p, q, k=np.int64(2), min_region=1)
    fit = hingefit.superpose(p, q)
    rmsd: float = fit["rmsd"]
    rotation: npt.NDArray[np.float64] = fit["rotation"]
    moved = (q + fit["shift"]) @ rotation.T
    document = hingefit.compare_files(examples / "4ake_A_open.pdb", str(examples / "1ake_A_closed.pdb"),
                                      p_chain="A", k=2)
    print(hingefit.__version__, f"{rmsd:f}", f"{result['rmsd']:f}", document["choice"]["k"], moved.shape)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
