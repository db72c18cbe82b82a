# Types of the package hingefit for type checkers; the functions themselves are
# compiled (python/hingefit_module.cpp), and each docstring starts with the same
# signature as here.
from os import PathLike
from collections.abc import Iterable, Sequence
from typing import Any, SupportsIndex, TypeAlias, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
__all__ = ["align", "compare", "compare_files", "compare_many", "ensemble", "read_structure", "superpose"]

# The documents of compare and compare_files are JSON-shaped dicts whose keys grow
# with the analysis; their lists of numbers (curves, rotations, shifts) are NumPy arrays.

# A gemmi Structure, Model or Chain, a Biopython Structure, Model or Chain, or an
# MDAnalysis Universe or AtomGroup: read as the file its own library writes.
StructureObject: TypeAlias = Any

class Result(dict[str, Any]):
    """The document of a comparison, shown in a notebook as its report page."""

    json: str
    def __init__(self, document: dict[str, Any], text: str, source: Any) -> None: ...
    def to_html(self, path: str | PathLike[str] | None = None) -> str: ...
    def _repr_html_(self) -> str | None: ...

class _Superposition(TypedDict):
    rmsd: float
    rotation: NDArray[np.float64]
    shift: NDArray[np.float64]

def compare(
    p_coords: ArrayLike | str | PathLike[str] | StructureObject,
    q_coords: ArrayLike | str | PathLike[str] | StructureObject,
    k: SupportsIndex | None = None,
    max_rmsd: float | None = None,
    min_region: SupportsIndex = 1,
    precision: str = "double",
    choose: str = "auto",
    min_domain: SupportsIndex = 20,
    min_rotation: float = 10.0,
    min_motion: float = 1.0,
    significance: float = 0.01,
    noise: float | None = None,
    reference_residue: str | None = None,
) -> Result: ...
def compare_files(
    p: str | PathLike[str] | StructureObject,
    q: str | PathLike[str] | StructureObject,
    p_chain: str | Sequence[str] | None = None,
    q_chain: str | Sequence[str] | None = None,
    model: SupportsIndex = 1,
    atom: str = "CA",
    k: SupportsIndex | None = None,
    max_rmsd: float | None = None,
    min_region: SupportsIndex = 1,
    precision: str = "double",
    p_model: SupportsIndex | None = None,
    q_model: SupportsIndex | None = None,
    residues: str | None = None,
    pair: str = "auto",
    choose: str = "auto",
    min_domain: SupportsIndex = 20,
    min_rotation: float = 10.0,
    min_motion: float = 1.0,
    significance: float = 0.01,
    noise: float | None = None,
    reference_residue: str | None = None,
    max_decompressed: float = 4.0,
    allow_unrelated: bool = False,
    html: str | PathLike[str] | None = None,
) -> Result: ...
def align(
    p: str | PathLike[str] | StructureObject,
    q: str | PathLike[str] | StructureObject,
    p_chain: str | Sequence[str] | None = None,
    q_chain: str | Sequence[str] | None = None,
    model: SupportsIndex = 1,
    p_model: SupportsIndex | None = None,
    q_model: SupportsIndex | None = None,
    flexible: bool = False,
    allow_unrelated: bool = False,
    min_domain: SupportsIndex = 20,
    min_rotation: float = 10.0,
    min_motion: float = 1.0,
    significance: float = 0.01,
) -> dict[str, Any]: ...
def compare_many(
    pairs: Iterable[tuple[str | PathLike[str], str | PathLike[str]] | dict[str, Any]],
    jobs: SupportsIndex | None = None,
    **options: Any,
) -> list[dict[str, Any]]: ...
def superpose(p_coords: ArrayLike, q_coords: ArrayLike, precision: str = "double") -> _Superposition: ...
def read_structure(path: str | PathLike[str], max_decompressed: float = 4.0) -> dict[str, Any]: ...
def ensemble(
    frames: Any,
    reference: SupportsIndex | str | None = None,
    k: SupportsIndex | None = None,
    min_region: SupportsIndex = 1,
    min_domain: SupportsIndex = 20,
    min_rotation: float = 10.0,
    min_motion: float = 1.0,
    significance: float = 0.01,
    start: SupportsIndex = 0,
    stop: SupportsIndex | None = None,
    stride: SupportsIndex = 1,
    selection: str = "name CA",
    jobs: SupportsIndex | None = None,
) -> dict[str, Any]: ...
