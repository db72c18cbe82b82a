# The package hingefit: the functions of the compiled module under the package's
# name, with the type stub (__init__.pyi, marked by py.typed) that type checkers read.
import typing as _typing

from . import _hingefit
from ._hingefit import *  # noqa: F401,F403  every public function of the compiled module
from ._objects import accepting_structures as _accepting_structures, structure_kind as _structure_kind
from ._result import Result

# What the annotations call a structure object of another library (gemmi, Biopython,
# MDAnalysis), which compare and compare_files read through that library's writer.
StructureObject = _typing.Any

__doc__ = _hingefit.__doc__
__version__: str = _hingefit.__version__
# Whatever the compiled module defines is the package's interface, so a function
# added there needs no line here (the stub names it, which its test checks).
__all__ = [name for name in dir(_hingefit) if not name.startswith("_")]


def _compare_files_writing_page(native, args, kwargs, files):
    # The page of structure objects names them, not their temporary files: it is
    # written once the result has been renamed.
    html = kwargs.pop("html", None)
    if len(args) > _HTML_POSITION:
        html = args.pop(_HTML_POSITION)
    result = files.rename(native(*args, **kwargs))
    if html is not None:
        result.to_html(html)
    return result


import inspect as _inspect  # noqa: E402

_HTML_POSITION = list(_inspect.signature(_hingefit.compare_files).parameters).index("html")
# compare_files and align also read structure objects (hingefit/_objects.py).
compare_files = _accepting_structures(_hingefit.compare_files, {"p": 0, "q": 1}, after=_compare_files_writing_page)
align = _accepting_structures(_hingefit.align, {"p": 0, "q": 1})

# compare's own options, in order, all of which compare_files takes as well.
_COMPARE_OPTIONS = ("k", "max_rmsd", "min_region", "precision", "choose", "min_domain", "min_rotation",
                    "min_motion", "significance", "noise", "reference_residue")


def _names_files(value):
    import os
    return _structure_kind(value) is not None or isinstance(value, (str, bytes, os.PathLike))


def _compare(p_coords, q_coords, *args, **kwargs):
    # Two files or structures are compared as files; anything else must be two
    # arrays, as the compiled function says when it is not.
    if not (_names_files(p_coords) and _names_files(q_coords)):
        return _hingefit.compare(p_coords, q_coords, *args, **kwargs)
    if len(args) > len(_COMPARE_OPTIONS):
        raise TypeError(f"compare() takes at most {len(_COMPARE_OPTIONS) + 2} positional arguments")
    for name, value in zip(_COMPARE_OPTIONS, args):
        if name in kwargs:
            raise TypeError(f"compare() got multiple values for argument '{name}'")
        kwargs[name] = value
    for name in kwargs:
        if name not in _COMPARE_OPTIONS:
            raise TypeError(f"compare() got an unexpected keyword argument '{name}'")
    return compare_files(p_coords, q_coords, **kwargs)


import functools as _functools  # noqa: E402

compare = _functools.wraps(_hingefit.compare)(_compare)
