# The package hingefit: the functions of the compiled module under the package's
# name, with the type stub (__init__.pyi, marked by py.typed) that type checkers read.
from . import _hingefit
from ._hingefit import *  # noqa: F401,F403  every public function of the compiled module

__doc__ = _hingefit.__doc__
__version__: str = _hingefit.__version__
# Whatever the compiled module defines is the package's interface, so a function
# added there needs no line here (the stub names it, which its test checks).
__all__ = [name for name in dir(_hingefit) if not name.startswith("_")]
