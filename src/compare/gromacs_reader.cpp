// The GROMACS trajectory reader module (see trajectory_reader.h): XTC and TRR
// frames through GROMACS's own library.
#include <gromacs/fileio/oenv.h>
#include <gromacs/fileio/trxio.h>
#include <gromacs/trajectory/trajectoryframe.h>

#include <new>

#include "compare/trajectory_reader.h"

namespace {

// The state behind the opaque handle: open_trajectory allocates it, the other functions cast the
// handle back to it, and close_trajectory frees it.
struct OpenTrajectory {
  gmx_output_env_t* oenv = nullptr;
  t_trxstatus* status = nullptr;
  t_trxframe frame{};
  bool first_pending = false;  ///< the first frame was read by the opening and not yet given
  bool at_end = false;
};

// Also cleans up after a failed open, so status and oenv may still be null here.
void close_trajectory(void* handle) {
  OpenTrajectory* o = static_cast<OpenTrajectory*>(handle);
  if (o == nullptr) return;
  if (o->status != nullptr) close_trx(o->status);
  // The frame's arrays are the caller's, which close_trx leaves alone.
  done_frame(&o->frame);
  if (o->oenv != nullptr) output_env_done(o->oenv);
  delete o;
}

void* open_trajectory(const char* path) {
  OpenTrajectory* o = new (std::nothrow) OpenTrajectory();
  if (o == nullptr) return nullptr;
  output_env_init_default(&o->oenv);
  // This already reads a whole frame, so atom_count is valid before the first next_frame;
  // TRX_NEED_X demands positions.
  if (!read_first_frame(o->oenv, &o->status, path, &o->frame, TRX_NEED_X)) {
    close_trajectory(o);
    return nullptr;
  }
  o->first_pending = true;
  return o;
}

int atom_count(void* handle) { return static_cast<OpenTrajectory*>(handle)->frame.natoms; }

int next_frame(void* handle) {
  OpenTrajectory* o = static_cast<OpenTrajectory*>(handle);
  // The first call only hands over the frame read at opening; reading here would skip it.
  if (o->first_pending) {
    o->first_pending = false;
    return 1;
  }
  // Once reading has stopped, at_end keeps later calls returning 0 without touching the stream.
  if (o->at_end || !read_next_frame(o->oenv, o->status, &o->frame)) {
    o->at_end = true;
    return 0;
  }
  return 1;
}

// Packs x, y, z in the order of the atoms list: for atoms {7, 2}, atom 2 fills out[3] to out[5].
// Indices count from 0 and must be below atom_count.
void positions(void* handle, const int* atoms, size_t count, double* out) {
  const OpenTrajectory* o = static_cast<const OpenTrajectory*>(handle);
  for (size_t i = 0; i < count; i++) {
    for (int a = 0; a < 3; a++) out[3 * i + a] = static_cast<double>(o->frame.x[atoms[i]][a]);
  }
}

constexpr HingefitTrajectoryReader kReader = {1, open_trajectory, atom_count, next_frame, positions, close_trajectory};

}  // namespace

// C linkage keeps the symbol's name unmangled, and default visibility exports it even under
// -fvisibility=hidden. The table is static, so callers must not free it.
extern "C" __attribute__((visibility("default"))) const HingefitTrajectoryReader* hingefit_trajectory_reader_v1(void) {
  return &kReader;
}
