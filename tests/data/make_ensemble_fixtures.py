"""Writes the ensemble fixtures: C-alpha subsets of the adenylate kinase trajectories
(public test data of MDAnalysis, in /work/shared/traj), small enough to
ship. Run with Debian's python3-mdanalysis:
    /usr/bin/python3 tests/data/make_ensemble_fixtures.py /work/shared
"""
import sys
import warnings

import MDAnalysis as mda

warnings.filterwarnings("ignore")
shared = sys.argv[1]
out = sys.argv[2] if len(sys.argv) > 2 else "."

# Closed-to-open transition: 98 frames, the C-alpha atoms as DCD with a PDB topology,
# every 8th frame as a multi-model PDB, and the two end structures.
u = mda.Universe(f"{shared}/traj/mda_adk.psf", f"{shared}/traj/mda_adk_dims.dcd")
ca = u.select_atoms("name CA")
ca.write(f"{out}/adk_ca.pdb")
with mda.Writer(f"{out}/adk_ca.dcd", ca.n_atoms) as w:
    for ts in u.trajectory:
        w.write(ca)
with mda.Writer(f"{out}/adk_models_stride8.pdb", ca.n_atoms, multiframe=True) as w:
    for ts in u.trajectory[::8]:
        w.write(ca)
for name in ("closed", "open"):
    e = mda.Universe(f"{shared}/traj/mda_adk_{name}.pdb")
    e.select_atoms("name CA").write(f"{out}/adk_{name}_ca.pdb")

# The solvated GROMACS run: its C-alpha atoms as GRO and XTC (10 frames).
g = mda.Universe(f"{shared}/traj/mda_adk_oplsaa.gro", f"{shared}/traj/mda_adk_oplsaa.xtc")
gca = g.select_atoms("name CA")
gca.write(f"{out}/adk_oplsaa_ca.gro")
with mda.Writer(f"{out}/adk_oplsaa_ca.xtc", gca.n_atoms) as w:
    for ts in g.trajectory:
        w.write(gca)

