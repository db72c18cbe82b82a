// The interface between hingefit-tools and its GROMACS trajectory reader, a module
// of its own (hingefit_gromacs.so) that the command loads only when it reads a
// trajectory, so that every other run starts without GROMACS's libraries. Plain C
// types only: the module and the command are built together but loaded apart.
#pragma once

#include <stddef.h>

extern "C" {

/// What the module gives. Version 1.
struct HingefitTrajectoryReader {
  int version;
  /// Opens the trajectory and reads its first frame; null when no frame can be
  /// read (GROMACS itself ends the process on some unreadable files).
  void* (*open)(const char* path);
  /// Atoms a frame of the open trajectory.
  int (*atom_count)(void* handle);
  /// Moves to the next frame: 1 when there is one, 0 at the end. The first call
  /// after open gives the frame open read.
  int (*next)(void* handle);
  /// The positions of count atoms of the current frame (indices into its atoms,
  /// each below atom_count), in nanometres, into out (3 * count values).
  void (*positions)(void* handle, const int* atoms, size_t count, double* out);
  void (*close)(void* handle);
};

/// The module's one entry point, found by name.
const HingefitTrajectoryReader* hingefit_trajectory_reader_v1(void);
}
