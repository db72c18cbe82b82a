// Ensembles and trajectories: one exact multi-hinge cut shared by every
// conformation, chosen on the sum of the conformations' range tables against one
// reference, the domains of that cut, and each conformation's motions at it,
// frame by frame. Frames are pulled from a source one at a time, so that memory
// grows with the square of the residues and never with the number of frames.
#pragma once

#include <string>
#include <vector>

#include "compare/domains.h"
#include "io/database.h"
#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// Where the conformations come from. The analysis reads a source from its start
/// (rewind, then next until *p_end) as often as it needs: once for the mean
/// reference's every round, once for the summed table, once for the motions.
struct EnsembleSource {
  INT n = 0;  ///< points in every frame
  void* state = nullptr;
  BOOL (*rewind)(void* state, std::string* p_reason) = nullptr;
  /// The next frame's n points into xyz, or *p_end = TRUE when none is left.
  /// FALSE with the reason when a frame cannot be read.
  BOOL (*next)(void* state, Coordinates* xyz, BOOL* p_end, std::string* p_reason) = nullptr;
};

/// Told how far a pass has come: stage names the pass, done counts the frames read.
struct EnsembleProgress {
  void* state = nullptr;
  void (*report)(void* state, const char* stage, long long done) = nullptr;
};

/// What the analysis does with the frames and how it chooses the cut.
struct EnsembleSettings {
  long long first = 0;   ///< frames first..last - 1 of the source (counted from 0) take part
  long long last = -1;   ///< -1: to the end
  long long stride = 1;  ///< every stride-th frame from first
  BOOL reference_mean = FALSE;  ///< the mean structure after iterative superposition
  long long reference = -1;     ///< else the frame (source numbering) the others are compared with; -1: the first taken
  long long requested_k = -1;   ///< -k, or -1: the domain rule chooses
  INT min_region = 1;
  DomainSettings domains;
  INT n_threads = 0;  ///< below 1: all the CPUs the process may run on
  /// Frames whose points are kept (superposed on the reference by the reference
  /// domain) for the page's slider: at most this many, evenly spread; 0: none.
  INT keep_frames = 0;
  EnsembleProgress progress;
};

/// One frame's figures at the joint cut.
struct EnsembleFrame {
  long long frame = 0;  ///< in the source's numbering, from 0
  double rmsd = 0.0;    ///< all points after one superposition onto the reference
  double rmsdh = 0.0;   ///< every region of the joint cut superposed on its own
  std::vector<DomainMotion> motions;  ///< each domain's, relative to its reference domain
};

/// A frame's points kept for the page: superposed by the reference domain.
struct EnsembleKeptFrame {
  long long frame = 0;
  std::vector<Coordinates> points;
};

struct EnsembleResult {
  INT n = 0;                  ///< points a frame
  long long n_frames = 0;     ///< frames that took part
  BOOL reference_mean = FALSE;
  long long reference = 0;    ///< the reference frame; -1 for the mean structure
  INT mean_rounds = 0;        ///< superposition rounds the mean structure took
  std::vector<Coordinates> reference_points;  ///< n points
  INT max_k = 0;
  std::vector<AtomRealType> rmsdh;  ///< joint RMSDh(k), k = 0..max_k: root of the pooled mean deviation
  std::vector<double> cost;         ///< summed MSSD over the frames of the best cut of every k (double)
  INT k = 0;                        ///< the chosen number of hinges
  BOOL k_requested = FALSE;
  DomainChoice choice;              ///< how the domain rule chose k (when not requested)
  long long farthest = 0;           ///< the frame farthest from the reference, whose motions the rule judges
  std::vector<INT> last_pairs;      ///< k + 1: last point index of each region of the joint cut
  DomainResult domains;             ///< the joint cut's regions grouped into domains
  std::vector<EnsembleFrame> frames;
  std::vector<double> rmsf_global;  ///< per point, after each frame's superposition on all points
  std::vector<double> rmsf_domain;  ///< per point, after the superposition on its own domain
  std::vector<EnsembleKeptFrame> kept;  ///< settings.keep_frames of the frames, in order
};

/// The whole analysis of the source's frames. FALSE with the reason for fewer than
/// two frames or two points, a reference frame that is not among those taken, a
/// source that fails, or settings out of range.
BOOL run_ensemble_analysis(const EnsembleSource& source, const EnsembleSettings& settings, EnsembleResult* p_result,
                           std::string* p_reason);

/// A source over frames already in memory: n_frames frames of n points, 3 n values a frame.
struct EnsembleArraySource {
  const double* xyz = nullptr;
  long long n_frames = 0;
  INT n = 0;  ///< points a frame (set by make_ensemble_array_source)
  long long next = 0;
};
/// The source reading an array source (which must outlive it).
EnsembleSource make_ensemble_array_source(EnsembleArraySource* p_array, INT n);

/// The best rigid motion x' = r q + t of the points q[idx] onto p[idx] in double
/// precision, and its residual (sum of squared distances). FALSE for no index or a
/// failed decomposition.
BOOL fit_ensemble_points(const Coordinates* p, const Coordinates* q, const INT* idx, INT count, double r[3][3],
                         double t[3], double* p_rss);

/// The screw motion of x' = r x + t with the axis point nearest centre.
void set_ensemble_screw(const double r[3][3], const double t[3], const double centre[3], DomainMotion* p_motion);

// Outputs (ensemble_output.cpp)

/// Names of the domains in the order of the result ("D1", "D2", ...), and the
/// points each domain holds.
std::vector<INT> ensemble_domain_of_points(const EnsembleResult& result);
void fprint_ensemble_report(FILE* fp, const EnsembleResult& result, const std::vector<std::string>& labels);
/// JSON with the joint cut, top-level "frames" and "residues". FALSE when memory runs out.
BOOL make_ensemble_json(const EnsembleResult& result, const std::vector<std::string>& labels, std::string* p_text);
/// One row a frame: frame, rmsd, rmsdh, then each domain's angle and translation.
std::string make_ensemble_csv(const EnsembleResult& result);
/// Each domain's angle against the frame above, the RMSF along the chain below.
std::string make_ensemble_svg_plot(const EnsembleResult& result, const std::vector<std::string>& labels);
/// A self-contained page (ensemble_html.cpp): the kept frames' C-alpha traces, turned
/// with the mouse, under a frame slider, with each domain's angle at that frame and
/// the plot. FALSE when memory runs out.
BOOL make_ensemble_html(const EnsembleResult& result, const std::vector<std::string>& labels, std::string* p_text);

// ---------------------------------------------------------------------------
// Frames from structure files and trajectories (ensemble_files.cpp, ensemble_gromacs.cpp)
// ---------------------------------------------------------------------------

struct CompareResidue;

/// Every model of every file in turn, each giving the residues of the first model
/// of the first file (by number and insertion code) of its chosen chain. Files are
/// read one at a time, when their first model is wanted.
struct EnsembleFiles {
  std::vector<std::string> paths;
  std::vector<BOOL> chain_named;     ///< FALSE: the first amino-acid chain
  std::vector<std::string> chains;
  std::string atom_name = "CA";
  // Read by open_ensemble_files and the source:
  CHAR atom_field[5] = {0, 0, 0, 0, 0};
  std::vector<INT> residue_no;
  std::vector<CHAR> insertion_code;
  size_t file = 0;
  INT model = 0;
  void* store = nullptr;  ///< the file being read (a StoreGuard), or null
  long long loaded = -1;  ///< index of the file in store
};

/// Reads the first model of the first file for the residues the frames give (their
/// labels "A52A" into *p_labels). FALSE with the reason.
BOOL open_ensemble_files(EnsembleFiles* p_files, std::vector<std::string>* p_labels, std::string* p_reason);
EnsembleSource make_ensemble_file_source(EnsembleFiles* p_files);
/// Releases the file being read; harmless twice.
void close_ensemble_files(EnsembleFiles* p_files);

/// A GROMACS trajectory (XTC, TRR; nanometres, read as angstroms) whose atoms are
/// those of a topology file (PDB or GRO, in the same order); the frames give the
/// atoms of that name, one a residue.
struct EnsembleTrajectory {
  std::string path;
  std::string topology;
  std::string atom_name = "CA";
  std::vector<INT> atoms;  ///< indices into the trajectory's atoms
  INT n_atoms = 0;         ///< atoms of the topology
  void* state = nullptr;   ///< the open trajectory (the reader module's), or null
  std::vector<double> nanometres;  ///< the atoms' positions of the frame at hand
};

/// TRUE when this build reads GROMACS trajectories (its reader module loads).
BOOL ensemble_trajectories_supported();
/// Reads the topology for the atoms and their residues' labels. FALSE with the reason.
BOOL open_ensemble_trajectory(EnsembleTrajectory* p_traj, std::vector<std::string>* p_labels, std::string* p_reason);
EnsembleSource make_ensemble_trajectory_source(EnsembleTrajectory* p_traj);
void close_ensemble_trajectory(EnsembleTrajectory* p_traj);
}  // namespace hingefit
