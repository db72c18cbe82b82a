// Frames of an ensemble from a GROMACS trajectory, read through GROMACS's own
// library where the build has it, with the atoms named by a PDB or GRO topology.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "compare/compare.h"
#include "compare/ensemble.h"

#ifdef HINGEFIT_TRAJECTORY_READER_DIR
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "compare/trajectory_reader.h"
#endif

namespace hingefit {

namespace {

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

/// The atoms of the topology in file order: each one's name and its residue's
/// label. A PDB file counts its ATOM and HETATM records up to the first ENDMDL; a
/// GRO file its atom lines.
BOOL read_topology(const std::string& path, const std::string& atom_name, EnsembleTrajectory* p_traj,
                   std::vector<std::string>* p_labels, std::string* p_reason) {
  std::ifstream in(path);
  if (!in) {
    *p_reason = format_text("cannot open '%s'", path.c_str());
    return FALSE;
  }
  p_traj->atoms.clear();
  p_labels->clear();
  INT count = 0;
  std::string line;
  if (ends_with(path, ".gro")) {
    std::getline(in, line);
    if (!std::getline(in, line)) {
      *p_reason = format_text("'%s' holds no atom count", path.c_str());
      return FALSE;
    }
    const std::string word = trimmed(line);
    char* end = nullptr;
    const long long total = std::strtoll(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || total < 0 || total > (1 << 30)) {
      *p_reason = format_text("'%s' has no atom count on its second line", path.c_str());
      return FALSE;
    }
    for (long long a = 0; a < total; a++) {
      if (!std::getline(in, line) || line.size() < 20) {
        *p_reason = format_text("'%s' ends before its %lld atoms", path.c_str(), total);
        return FALSE;
      }
      // Fixed columns: residue number (5), residue name (5), atom name (5).
      if (trimmed(line.substr(10, 5)) == atom_name) {
        p_traj->atoms.push_back(count);
        p_labels->push_back(trimmed(line.substr(0, 5)));
      }
      count++;
    }
  } else {
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "ENDMDL") == 0) break;
      if (line.compare(0, 6, "ATOM  ") != 0 && line.compare(0, 6, "HETATM") != 0) continue;
      if (line.size() < 27) line.resize(27, ' ');
      if (trimmed(line.substr(12, 4)) == atom_name) {
        p_traj->atoms.push_back(count);
        std::string label = line[21] == ' ' ? "" : std::string(1, line[21]);
        label += trimmed(line.substr(22, 4));
        if (line[26] != ' ') label += line[26];
        p_labels->push_back(label);
      }
      count++;
    }
  }
  if (p_traj->atoms.empty()) {
    *p_reason = format_text("'%s' has no atom named %s", path.c_str(), atom_name.c_str());
    return FALSE;
  }
  p_traj->n_atoms = count;
  return TRUE;
}

#ifdef HINGEFIT_TRAJECTORY_READER_DIR

/// The reader module, loaded at the first trajectory: from the installed layout
/// (HINGEFIT_TRAJECTORY_READER_DIR, relative to the folder of the running program)
/// or from beside the program (a build folder). Only these two places, both fixed
/// by where the program itself is: no search path or setting of the caller's can
/// put other code into the process. Null, with the reason, when neither loads.
const HingefitTrajectoryReader* trajectory_reader(std::string* p_reason) {
  static std::once_flag once;
  static const HingefitTrajectoryReader* reader = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::vector<char> exe(4096);
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length <= 0) {
      failure = "cannot find the folder of this program";
      return;
    }
    std::string folder(exe.data(), static_cast<size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    const std::string module = "hingefit_gromacs.so";
    for (const std::string& path : {folder + HINGEFIT_TRAJECTORY_READER_DIR "/" + module, folder + module}) {
      void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) {
        if (failure.empty()) failure = dlerror();
        continue;
      }
      typedef const HingefitTrajectoryReader* (*Entry)();
      const Entry entry = reinterpret_cast<Entry>(dlsym(library, "hingefit_trajectory_reader_v1"));
      const HingefitTrajectoryReader* found = entry != nullptr ? entry() : nullptr;
      if (found != nullptr && found->version == 1) {
        reader = found;
        return;
      }
      failure = path + " is not this program's trajectory reader";
      dlclose(library);
    }
  });
  if (reader == nullptr) *p_reason = failure;
  return reader;
}

void close_open(EnsembleTrajectory* t) {
  if (t->state == nullptr) return;
  std::string ignored;
  trajectory_reader(&ignored)->close(t->state);
  t->state = nullptr;
}

BOOL rewind_trajectory(void* state, std::string* p_reason) {
  EnsembleTrajectory* t = static_cast<EnsembleTrajectory*>(state);
  close_open(t);
  const HingefitTrajectoryReader* reader = trajectory_reader(p_reason);
  if (reader == nullptr) return FALSE;
  t->state = reader->open(t->path.c_str());
  if (t->state == nullptr) {
    *p_reason = format_text("cannot read a frame of '%s'", t->path.c_str());
    return FALSE;
  }
  const int atoms = reader->atom_count(t->state);
  if (atoms != t->n_atoms) {
    *p_reason = format_text("'%s' has %d atoms a frame, its topology '%s' %d", t->path.c_str(), atoms,
                            t->topology.c_str(), t->n_atoms);
    return FALSE;
  }
  return TRUE;
}

BOOL next_trajectory_frame(void* state, Coordinates* xyz, BOOL* p_end, std::string* p_reason) {
  EnsembleTrajectory* t = static_cast<EnsembleTrajectory*>(state);
  if (t->state == nullptr) {
    *p_reason = "the trajectory is not open";
    return FALSE;
  }
  const HingefitTrajectoryReader* reader = trajectory_reader(p_reason);
  if (reader->next(t->state) == 0) {
    *p_end = TRUE;
    return TRUE;
  }
  try {
    t->nanometres.resize(3 * t->atoms.size());
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
  static_assert(sizeof(INT) == sizeof(int), "atom indices pass as int");
  reader->positions(t->state, reinterpret_cast<const int*>(t->atoms.data()), t->atoms.size(), t->nanometres.data());
  for (size_t i = 0; i < t->atoms.size(); i++) {
    // GROMACS works in nanometres.
    for (INT a = 0; a < 3; a++) xyz[i].c[a] = static_cast<AtomRealType>(10.0 * t->nanometres[3 * i + a]);
  }
  *p_end = FALSE;
  return TRUE;
}

#else

BOOL rewind_trajectory(void* /*state*/, std::string* p_reason) {
  *p_reason = "this build reads no GROMACS trajectory (built without GROMACS)";
  return FALSE;
}

BOOL next_trajectory_frame(void* /*state*/, Coordinates* /*xyz*/, BOOL* /*p_end*/, std::string* p_reason) {
  *p_reason = "this build reads no GROMACS trajectory (built without GROMACS)";
  return FALSE;
}

void close_open(EnsembleTrajectory* /*t*/) {}

#endif

}  // namespace

BOOL ensemble_trajectories_supported() {
#ifdef HINGEFIT_TRAJECTORY_READER_DIR
  std::string ignored;
  return trajectory_reader(&ignored) != nullptr;
#else
  return FALSE;
#endif
}

BOOL open_ensemble_trajectory(EnsembleTrajectory* p_traj, std::vector<std::string>* p_labels, std::string* p_reason) {
#ifdef HINGEFIT_TRAJECTORY_READER_DIR
  std::string failure;
  if (trajectory_reader(&failure) == nullptr) {
    *p_reason = format_text("cannot read '%s': this build's GROMACS trajectory reader does not load (%s)",
                            p_traj->path.c_str(), failure.c_str());
    return FALSE;
  }
#else
  *p_reason = format_text("cannot read '%s': this build reads no GROMACS trajectory (built without GROMACS)",
                          p_traj->path.c_str());
  return FALSE;
#endif
  if (p_traj->topology.empty()) {
    *p_reason = format_text("'%s' needs --topology (a PDB or GRO file of its atoms)", p_traj->path.c_str());
    return FALSE;
  }
  // GROMACS ends the process on a file it cannot open or read, so the file is
  // opened here first and its leading magic number checked (1995 for XTC, 1993 for
  // TRR, big-endian), for a message of this command's own on the common mistakes.
  FILE* fp = std::fopen(p_traj->path.c_str(), "rb");
  if (fp == nullptr) {
    *p_reason = format_text("cannot open '%s': %s", p_traj->path.c_str(), std::strerror(errno));
    return FALSE;
  }
  unsigned char head[4] = {0, 0, 0, 0};
  const size_t got = std::fread(head, 1, 4, fp);
  std::fclose(fp);
  const long magic = (static_cast<long>(head[0]) << 24) | (static_cast<long>(head[1]) << 16) |
                     (static_cast<long>(head[2]) << 8) | static_cast<long>(head[3]);
  const bool xtc = ends_with(p_traj->path, ".xtc");
  if (got != 4 || magic != (xtc ? 1995 : 1993)) {
    *p_reason = format_text("'%s' is not a%s file", p_traj->path.c_str(), xtc ? "n XTC" : " TRR");
    return FALSE;
  }
  return read_topology(p_traj->topology, p_traj->atom_name, p_traj, p_labels, p_reason);
}

EnsembleSource make_ensemble_trajectory_source(EnsembleTrajectory* p_traj) {
  return {.n = static_cast<INT>(p_traj->atoms.size()), .state = p_traj, .rewind = rewind_trajectory,
          .next = next_trajectory_frame};
}

void close_ensemble_trajectory(EnsembleTrajectory* p_traj) { close_open(p_traj); }

}  // namespace hingefit
