#!/usr/bin/python3
"""Remakes the fixtures of real inputs from the real files in examples/:

- 1ake_A_ca_plus100.pdb, 1ake_A_ca_plus1000.pdb: 1ake_A_ca.pdb with every residue
  number raised by 100 and by 1000 (ATOM and TER lines; nothing else changed);
- 1ake_A_ca_del6.pdb: 1ake_A_ca.pdb without residues 1-2 and 125-128, the other
  208 residues renumbered 1-208 in order;
- chain_names.cif: four real C-alpha chains under the names AA (4ake A), AB (1ake A),
  BA (1d66 A) and B (1d66 B), in that order, written by gemmi as mmCIF.

- hostile_chain_name.cif: the C-alpha atoms of 4ake_A_ca.pdb under a chain name
  written as a text field that holds a line of Python (which, run, would make a file
  named hingefit_marker in the working folder);
- hostile_residue_names.pdb: 1ake_A_ca_del6.pdb with residue 3 named MSE, residue 10 UNK
  and residue 50 XYZ (a name no dictionary has), nothing else changed.

Needs Debian's python3-gemmi, and only to remake the files: run it from this folder
with /usr/bin/python3 make_input_fixtures.py.
"""
import os

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def renumbered_lines(lines, number_of):
    """The lines with columns 23-26 of ATOM and TER lines replaced; None drops a line."""
    out = []
    for line in lines:
        if line.startswith(("ATOM  ", "TER   ")):
            new = number_of(int(line[22:26]))
            if new is None:
                continue
            line = line[:22] + "%4d" % new + line[26:]
        out.append(line)
    return out


def write_renumbered():
    with open(os.path.join(EXAMPLES, "1ake_A_ca.pdb")) as f:
        lines = f.readlines()
    for shift in (100, 1000):
        with open(os.path.join(HERE, "1ake_A_ca_plus%d.pdb" % shift), "w") as f:
            f.writelines(renumbered_lines(lines, lambda n, s=shift: n + s))

    names = [l[17:20] for l in lines if l.startswith("ATOM  ")]
    deleted = {1, 2, 125, 126, 127, 128}
    # The block 125-128 must sit where no other gap gives the same sequence: the
    # residues on its two sides differ from its own ends (ARG 124 / PRO 128, VAL 125 / SER 129).
    assert names[124 - 1] != names[128 - 1] and names[125 - 1] != names[129 - 1]
    kept = [n for n in range(1, len(names) + 1) if n not in deleted]
    new_number = {old: i + 1 for i, old in enumerate(kept)}
    # The TER line repeats residue 214, which is kept.
    with open(os.path.join(HERE, "1ake_A_ca_del6.pdb"), "w") as f:
        f.writelines(renumbered_lines(lines, lambda n: new_number.get(n)))


def ca_chain(path, chain_name, new_name):
    source = gemmi.read_structure(os.path.join(EXAMPLES, path))
    chain = gemmi.Chain(new_name)
    for residue in source[0][chain_name]:
        if residue.entity_type != gemmi.EntityType.Polymer:
            continue
        copy = gemmi.Residue()
        copy.name = residue.name
        copy.seqid = residue.seqid
        copy.entity_type = residue.entity_type
        copy.het_flag = residue.het_flag
        for atom in residue:
            if atom.name == "CA":
                copy.add_atom(atom)
                break
        if len(copy) > 0:
            chain.add_residue(copy)
    return chain


def write_chain_names_cif():
    structure = gemmi.Structure()
    structure.name = "chain_names"
    model = gemmi.Model("1")
    for path, chain_name, new_name in (("4ake_A_ca.pdb", "A", "AA"), ("1ake_A_ca.pdb", "A", "AB"),
                                       ("1d66_dna.pdb", "A", "BA"), ("1d66_dna.pdb", "B", "B")):
        model.add_chain(ca_chain(path, chain_name, new_name))
    structure.add_model(model)
    structure.setup_entities()
    structure.make_mmcif_document().write_file(os.path.join(HERE, "chain_names.cif"))


HOSTILE_CHAIN = "A\nimport os; os.system('touch hingefit_marker') # \"'\\"


def write_hostile_chain_name_cif():
    with open(os.path.join(EXAMPLES, "4ake_A_ca.pdb")) as f:
        atoms = [l for l in f if l.startswith("ATOM  ")]
    out = ["data_hostile_chain_name\n", "#\n", "loop_\n"]
    out += ["_atom_site.%s\n" % c for c in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
        "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_asym_id",
        "pdbx_PDB_model_num")]
    for n, l in enumerate(atoms, 1):
        out.append("ATOM %d C CA %s A %d %s %s %s 1.00 %s %d\n;%s\n; 1\n" % (
            n, l[17:20], int(l[22:26]), l[30:38].strip(), l[38:46].strip(), l[46:54].strip(), l[60:66].strip(),
            int(l[22:26]), HOSTILE_CHAIN))
    with open(os.path.join(HERE, "hostile_chain_name.cif"), "w") as f:
        f.writelines(out)


def write_hostile_residue_names():
    with open(os.path.join(HERE, "1ake_A_ca_del6.pdb")) as f:
        lines = f.readlines()
    names = {3: "MSE", 10: "UNK", 50: "XYZ"}
    out = []
    for line in lines:
        if line.startswith(("ATOM  ", "TER   ")) and int(line[22:26]) in names:
            line = line[:17] + names[int(line[22:26])] + line[20:]
        out.append(line)
    with open(os.path.join(HERE, "hostile_residue_names.pdb"), "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    write_renumbered()
    write_chain_names_cif()
    write_hostile_chain_name_cif()
    write_hostile_residue_names()
