# Types of the package hingefit for type checkers; the functions themselves are
# compiled (python/hingefit_module.cpp), and each docstring starts with the same
# signature as here.
from os import PathLike
from collections.abc import Iterable, Sequence
from typing import Any, SupportsIndex, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray

__version__: str
__all__ = ["align", "compare", "compare_files", "compare_many", "ensemble", "read_structure", "superpose"]

# The documents of compare and compare_files are JSON-shaped dicts whose keys grow
# with the analysis; their lists of numbers (curves, rotations, shifts) are NumPy arrays.

class _Superposition(TypedDict):
    rmsd: float
    rotation: NDArray[np.float64]
    shift: NDArray[np.float64]

def compare(
    p_coords: ArrayLike,
    q_coords: ArrayLike,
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
) -> dict[str, Any]: ...
def compare_files(
    p: str | PathLike[str],
    q: str | PathLike[str],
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
) -> dict[str, Any]: ...
def align(
    p: str | PathLike[str],
    q: str | PathLike[str],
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
