// Uses the installed hingefit library from outside its tree: reads two PDB files
// and prints the RMSD of the first chains of the two after the best superposition.
#include <cstdio>

#include "geometry/geometry.h"
#include "io/database.h"

int main(int argc, char** argv) {
  using namespace hingefit;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s P.pdb Q.pdb\n", argv[0]);
    return 2;
  }
  PDBDatabase database;
  init_pdb_database(&database);
  int status = 1;
  if (read_pdb_file(argv[1], &database) && read_pdb_file(argv[2], &database) && database.n_data == 2 &&
      database.data[0].n_models > 0 && database.data[0].models[0].n_chains > 0 &&
      database.data[1].n_models > 0 && database.data[1].models[0].n_chains > 0) {
    pCoordinatesList pP = &database.data[0].models[0].chains[0].coordinates_list;
    pCoordinatesList pQ = &database.data[1].models[0].chains[0].coordinates_list;
    AtomRealType rmsd;
    if (compute_RMSD(&rmsd, pP, pQ)) {
      std::printf("RMSD = %f\n", static_cast<double>(rmsd));
      status = 0;
    } else {
      std::fprintf(stderr, "cannot compute the RMSD\n");
    }
  } else {
    std::fprintf(stderr, "cannot read two chains from %s and %s\n", argv[1], argv[2]);
  }
  free_pdb_database(&database);
  return status;
}
