"""Prints the folder this interpreter imports packages from when they are installed
under the prefix given as the argument; cmake --install puts the package hingefit
there (install_package.cmake)."""

import os
import site
import sys
import sysconfig


def site_folder(prefix: str) -> str:
    prefix = os.path.realpath(prefix)

    def lies_in_prefix(folder: str) -> bool:
        # lib/... right under the prefix: /usr/local/lib/... is /usr/local's, not /usr's.
        return os.path.relpath(os.path.realpath(folder), prefix).split(os.sep)[0].startswith("lib")

    # The user's own prefix (~/.local): the user site, which the interpreter
    # searches by default once it exists.
    if os.path.realpath(site.getuserbase()) == prefix:
        return site.getusersitepackages()
    # A prefix it searches already (/usr/local, /usr, a virtual environment's own):
    # its folder there (Debian's dist-packages).
    for folder in site.getsitepackages():
        if lies_in_prefix(folder):
            return folder
    # Any other prefix: the standard layout, lib/pythonX.Y/site-packages, which an
    # interpreter installed with that prefix searches and PYTHONPATH can name.
    return os.path.normpath(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))


if __name__ == "__main__":
    print(site_folder(sys.argv[1]))
