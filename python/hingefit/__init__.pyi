# Types of the package hingefit for type checkers; the functions themselves are
# compiled (python/hingefit_module.cpp) and documented in help(hingefit).
import os
from typing import Any, SupportsIndex, TypedDict

import numpy as np
import numpy.typing as npt

__version__: str
__all__ = ["compare", "compare_files", "read_structure", "superpose"]

# A file name as open() takes it.
_FileName = str | bytes | os.PathLike[str] | os.PathLike[bytes]

# The documents are JSON-shaped dicts whose keys grow with the analysis; their
# coordinates, rotations and curves are NumPy arrays.
_Document = dict[str, Any]

class _Superposition(TypedDict):
    rmsd: float
    rotation: npt.NDArray[np.float64]
    shift: npt.NDArray[np.float64]

def compare(
    p_coords: npt.ArrayLike,
    q_coords: npt.ArrayLike,
    max_k: SupportsIndex | None = None,
    min_region: SupportsIndex = 1,
) -> _Document: ...
def compare_files(
    p: _FileName,
    q: _FileName,
    p_chain: str | None = None,
    q_chain: str | None = None,
    model: SupportsIndex = 1,
    atom: str = "CA",
    k: SupportsIndex | None = None,
    max_rmsd: float = 1.0,
    min_region: SupportsIndex = 1,
) -> _Document: ...
def superpose(p_coords: npt.ArrayLike, q_coords: npt.ArrayLike) -> _Superposition: ...
def read_structure(path: _FileName) -> _Document: ...
