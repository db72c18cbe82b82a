# The package hingefit: the functions of the compiled module under the package's
# name, with the type stub (__init__.pyi, marked by py.typed) that type checkers read.
from . import hingefit as _compiled
from .hingefit import *  # noqa: F401,F403  every public function of the compiled module

__doc__ = _compiled.__doc__
__version__: str = _compiled.__version__
# Whatever the compiled module defines is the package's interface, so a function
# added there needs no line here.
__all__ = [name for name in dir(_compiled) if not name.startswith("_")]
