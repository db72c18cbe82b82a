# Structure objects of other libraries as inputs: a gemmi Structure, Model or
# Chain, a Biopython Structure, Model or Chain, and an MDAnalysis Universe or
# AtomGroup. Each is written by its own library's writer to a temporary file,
# which the comparison then reads as it reads any file: chain names, residue
# numbers and insertion codes are the object's, so regions and domains are
# labelled as they are for the file the object came from. None of these
# libraries is imported here; an object is known by the module of its type, and
# its library is used only once the caller has handed one over.
import functools
import os
import shutil
import tempfile

__all__ = ["StructureFiles", "structure_kind", "accepting_structures"]


def structure_kind(value):
    """'gemmi', 'biopython' or 'mdanalysis' for a structure object this module
    writes, None for anything else (arrays, file names)."""
    module = type(value).__module__ or ""
    top = module.split(".")[0]
    if top == "gemmi" and type(value).__name__ in ("Structure", "Model", "Chain"):
        return "gemmi"
    if module.startswith("Bio.PDB") and getattr(value, "level", None) in ("S", "M", "C"):
        return "biopython"
    if top == "MDAnalysis" and hasattr(value, "atoms"):
        return "mdanalysis"
    return None


def _display_name(value, kind):
    """How the result names the object: its own name and its type."""
    described = f"{type(value).__module__.split('.')[0]}.{type(value).__name__}"
    if kind == "gemmi":
        name = getattr(value, "name", "")
    elif kind == "biopython":
        name = str(value.get_full_id()[0]) if hasattr(value, "get_full_id") else str(value.id)
        if value.level == "C":
            name = f"{name}:{value.id}"
    else:
        filename = getattr(value.universe, "filename", None) or ""
        name = os.path.splitext(os.path.basename(str(filename)))[0]
    name = "".join(c for c in str(name) if c.isprintable()).strip()
    return f"{name} ({described})" if name else described


def _write_gemmi(value, path):
    import gemmi  # type: ignore[import]
    structure = value
    if type(value).__name__ != "Structure":
        # A model or chain on its own: a structure of one model around it.
        structure = gemmi.Structure()
        if type(value).__name__ == "Model":
            structure.add_model(value)
        else:
            model = gemmi.Model("1")
            model.add_chain(value)
            structure.add_model(model)
    # mmCIF keeps chain names of any length (PDB files hold one character).
    structure.make_mmcif_document().write_file(path)


def _write_biopython(value, path):
    from Bio.PDB import MMCIFIO, PDBIO  # type: ignore[import]
    chains = [value] if value.level == "C" else list(value.get_chains())
    # PDB files hold one-character chain names; longer ones go into mmCIF.
    short = all(len(str(chain.id)) <= 1 for chain in chains)
    writer = PDBIO() if short else MMCIFIO()
    writer.set_structure(value)
    writer.save(path)


def _write_mdanalysis(value, path):
    import warnings
    with warnings.catch_warnings():
        # The writer warns about every attribute the topology lacks (elements,
        # occupancies), none of which the comparison reads.
        warnings.simplefilter("ignore")
        value.atoms.write(path)
    # The writer ends no chain with a TER record, which is what delimits chains in a
    # PDB file: each run of one chain's records gets one after its last ATOM record,
    # as the archive's files have it (HETATM records of the chain's own modified
    # residues stay inside, its ligands and water after).
    with open(path, encoding="latin-1") as text:
        lines = text.read().splitlines()
    atoms = [k for k, line in enumerate(lines) if line.startswith(("ATOM  ", "HETATM"))]
    ends = set()
    for n, k in enumerate(atoms):
        last_of_run = n + 1 == len(atoms) or lines[atoms[n + 1]][21:22] != lines[k][21:22]
        if not last_of_run:
            continue
        start = n
        while start > 0 and lines[atoms[start - 1]][21:22] == lines[k][21:22]:
            start -= 1
        polymer = [atoms[m] for m in range(start, n + 1) if lines[atoms[m]].startswith("ATOM  ")]
        if polymer:
            ends.add(polymer[-1])
    with open(path, "w", encoding="latin-1") as text:
        for k, line in enumerate(lines):
            text.write(line + "\n")
            if k in ends:
                text.write("TER" + " " * 77 + "\n")  # the record name fills its six columns


_WRITERS = {"gemmi": (_write_gemmi, ".cif"), "biopython": (_write_biopython, None),
            "mdanalysis": (_write_mdanalysis, ".pdb")}


class StructureFiles:
    """Temporary files for the structure objects of one call, removed on exit.

    path(value) turns a structure object into the name of a file that holds it and
    hands anything else back unchanged; names maps each file written to the name
    the result should give it instead."""

    def __init__(self):
        self._folder = None
        self.names = {}

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def path(self, value):
        kind = structure_kind(value)
        if kind is None:
            return value
        if self._folder is None:
            self._folder = tempfile.mkdtemp(prefix="hingefit-")
        write, suffix = _WRITERS[kind]
        if suffix is None:
            chains = [value] if value.level == "C" else list(value.get_chains())
            suffix = ".pdb" if all(len(str(chain.id)) <= 1 for chain in chains) else ".cif"
        path = os.path.join(self._folder, f"structure{len(self.names) + 1}{suffix}")
        write(value, path)
        self.names[path] = _display_name(value, kind)
        return path

    def rename(self, result):
        """The result (a Result, a dict or a list of them) with the temporary files
        named as the objects they hold."""
        if isinstance(result, list):
            for item in result:
                self.rename(item)
        elif isinstance(result, dict):
            for path, name in self.names.items():
                if hasattr(result, "_renamed"):
                    result._renamed(path, name)
                else:
                    for side in result.get("inputs", {}).values():
                        if side.get("path") == path:
                            side["path"] = name
        return result


def accepting_structures(native, positions, after=None):
    """native with structure objects accepted wherever it takes a file name: the
    arguments named in positions ({name: index}) and lists or tuples of them.
    after(result, arguments, files), when given, runs on the result before the
    temporary files are removed."""

    def convert(value, files):
        if isinstance(value, (list, tuple)) and any(structure_kind(v) for v in value):
            return type(value)(files.path(v) for v in value)
        return files.path(value)

    @functools.wraps(native)
    def call(*args, **kwargs):
        if not any(structure_kind(v) or isinstance(v, (list, tuple)) for v in (*args, *kwargs.values())):
            return native(*args, **kwargs)
        with StructureFiles() as files:
            args = list(args)
            for name, index in positions.items():
                if index < len(args):
                    args[index] = convert(args[index], files)
                elif name in kwargs:
                    kwargs[name] = convert(kwargs[name], files)
            if not files.names:
                return native(*args, **kwargs)
            if after is not None:
                return after(native, args, kwargs, files)
            return files.rename(native(*args, **kwargs))

    return call
