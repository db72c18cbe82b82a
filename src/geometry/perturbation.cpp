// Random displacement of points, uniform in a ball, at every level of the store,
// and the overflow-safe length of a point.
#include <cmath>

#include "geometry/geometry.h"
#include "mtrand/mtrand.h"

namespace hingefit {

AtomRealType coordinates_norm(pCoordinates pc) {
  AtomRealType a = std::fabs(pc->c[0]);
  AtomRealType b = std::fabs(pc->c[1]);
  AtomRealType c = std::fabs(pc->c[2]);
  AtomRealType m = a;
  if (a < b) m = b;
  if (m < c) m = c;
  if (!(m > 0.0f)) return 0.0f;
  // Squaring the quotients (each at most 1) instead of the components keeps the
  // intermediate sum in range for coordinates near the float limit.
  AtomRealType qa = a / m;
  AtomRealType qb = b / m;
  AtomRealType qc = c / m;
  AtomRealType sum = qa * qa;
  sum = sum + qb * qb;
  sum = sum + qc * qc;
  return (AtomRealType)(std::sqrt((double)sum) * (double)m);
}

void compute_perturbation_vector(pCoordinates pc, AtomRealType perturbation) {
  Coordinates v;
  // Rejection from the cube [-0.5, 0.5]^3 onto the ball of radius 0.5 gives a
  // point uniform in volume, not on a shell. x, y, z are drawn in that order.
  do {
    for (INT k = 0; k < 3; k++) v.c[k] = (AtomRealType)genrand_real1() - 0.5f;
  } while (coordinates_norm(&v) > 0.5f);
  AtomRealType scale = perturbation + perturbation;
  for (INT k = 0; k < 3; k++) pc->c[k] = v.c[k] * scale;
}

void perturb_coordinates(pCoordinates pc, AtomRealType perturbation) {
  Coordinates v;
  compute_perturbation_vector(&v, perturbation);
  pc->c[0] = pc->c[0] + v.c[0];
  pc->c[1] = pc->c[1] + v.c[1];
  pc->c[2] = pc->c[2] + v.c[2];
}

void perturb_coordinates_list(pCoordinatesList pc, AtomRealType perturbation) {
  for (INT i = 0; i < pc->n; i++) perturb_coordinates(&pc->list[i], perturbation);
}

void perturb_pdb_model_coordinates(pPDBModel pm, AtomRealType perturbation) {
  perturb_coordinates_list(&pm->coordinates_list, perturbation);
}

void perturb_pdb_data_coordinates(pPDBData pd, AtomRealType perturbation) {
  for (INT i = 0; i < pd->n_models; i++) perturb_pdb_model_coordinates(&pd->models[i], perturbation);
}

void perturb_pdb_database_coordinates(pPDBDatabase pdb, AtomRealType perturbation) {
  for (LONG i = 0; i < pdb->n_data; i++) perturb_pdb_data_coordinates(&pdb->data[i], perturbation);
}

}  // namespace hingefit
