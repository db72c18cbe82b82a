// hingefit.ensemble(): the joint analysis of an ensemble or a trajectory from
// Python, over a NumPy array of frames, an MDAnalysis Universe or AtomGroup, or an
// mdtraj trajectory. MDAnalysis frames are pulled one at a time, as the analysis
// asks for them, so that a long trajectory is never held in memory.
#include "ensemble_binding.h"

#include <pybind11/numpy.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/ensemble.h"

namespace py = pybind11;

namespace hingefit {

namespace {

/// Frames of an MDAnalysis trajectory: the positions of one atom group, frame by
/// frame, through a fresh iterator over the trajectory at every rewind.
struct UniverseFrames {
  // Iterated afresh at each rewind; stepping through it is what moves the atom group to the next
  // frame.
  py::object trajectory;
  py::object atoms;
  // Empty until the first rewind_universe(), so a rewind has to come before the first
  // next_universe_frame().
  py::object iterator;
  // Atoms in the group, fixed when the source is set up; every frame must have this many, and xyz
  // needs room for them.
  INT n = 0;
};

// Starts again by asking the trajectory for a new iterator, which replaces the old one. A Python
// exception becomes text in *p_reason and FALSE, so it does not pass through the analysis that
// calls this by function pointer.
BOOL rewind_universe(void* state, std::string* p_reason) {
  UniverseFrames* u = static_cast<UniverseFrames*>(state);
  try {
    u->iterator = py::iter(u->trajectory);
  } catch (const py::error_already_set& e) {
    *p_reason = std::string("cannot read the trajectory: ") + e.what();
    return FALSE;
  }
  return TRUE;
}

// Steps the iterator, then reads the positions from the atom group rather than from the item
// yielded. A frame gives TRUE with *p_end FALSE and n points in xyz; the end gives TRUE with
// *p_end TRUE and xyz untouched; a failure gives FALSE with a reason and leaves *p_end as it was.
BOOL next_universe_frame(void* state, Coordinates* xyz, BOOL* p_end, std::string* p_reason) {
  UniverseFrames* u = static_cast<UniverseFrames*>(state);
  try {
    PyObject* item = PyIter_Next(u->iterator.ptr());
    // PyIter_Next returns null both at the end and on an error; only a pending Python exception
    // tells the two apart.
    if (item == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      *p_end = TRUE;
      return TRUE;
    }
    // The item is a new reference and is not needed: MDAnalysis has already moved the trajectory,
    // and the atom group's positions follow it.
    Py_DECREF(item);
    // Converted to contiguous row-major doubles, which the flat indexing below relies on. ensure()
    // gives an empty object instead of throwing when it cannot convert, hence the first test that
    // follows.
    auto positions = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(u->atoms.attr("positions"));
    if (!positions || positions.ndim() != 2 || positions.shape(0) != u->n || positions.shape(1) != 3) {
      *p_reason = "the atom group's positions are not n x 3";
      return FALSE;
    }
    const double* p = positions.data();
    for (INT i = 0; i < u->n; i++) {
      // Atom i's coordinates start at 3 * i: for atom 2, y is p[7]. The index is widened to size_t
      // before the multiplication so that it cannot overflow INT.
      for (INT a = 0; a < 3; a++) xyz[i].c[a] = static_cast<AtomRealType>(p[3 * static_cast<size_t>(i) + a]);
    }
  } catch (const py::error_already_set& e) {
    *p_reason = std::string("cannot read a frame: ") + e.what();
    return FALSE;
  }
  *p_end = FALSE;
  return TRUE;
}

// Takes whatever has __index__, NumPy integers included, and checks it against min and max, both
// allowed. bool is refused first because Python's bool is an int and would pass as 0 or 1.
long long whole_number(py::handle value, const char* name, long long min, long long max) {
  if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__")) {
    throw py::type_error(std::string(name) + " must be an integer");
  }
  const long long v = py::int_(py::reinterpret_borrow<py::object>(value)).cast<long long>();
  if (v < min || v > max) throw py::value_error(format_text("%s must be from %lld to %lld", name, min, max));
  return v;
}

// Takes Python floats and ints and their subclasses, so a numeric string is a TypeError rather
// than being parsed. No range is checked here; that is left to the caller.
double real_number(py::handle value, const char* name) {
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
    throw py::type_error(std::string(name) + " must be a number");
  }
  return py::float_(py::reinterpret_borrow<py::object>(value));
}

/// Per-frame figures and per-residue fluctuations as NumPy arrays beside the document.
py::dict result_arrays(const EnsembleResult& r) {
  const py::ssize_t f = static_cast<py::ssize_t>(r.frames.size());
  // One column per domain of the shared cut. Each frame's motions are read by the same index, so
  // they must hold at least d entries in the order of the domains.
  const py::ssize_t d = static_cast<py::ssize_t>(r.domains.domains.size());
  py::array_t<long long> frame(f);
  py::array_t<double> rmsd(f);
  py::array_t<double> rmsdh(f);
  py::array_t<double> angle({f, d});
  py::array_t<double> translation({f, d});
  for (py::ssize_t i = 0; i < f; i++) {
    const EnsembleFrame& fr = r.frames[static_cast<size_t>(i)];
    frame.mutable_at(i) = fr.frame;
    rmsd.mutable_at(i) = fr.rmsd;
    rmsdh.mutable_at(i) = fr.rmsdh;
    for (py::ssize_t j = 0; j < d; j++) {
      angle.mutable_at(i, j) = fr.motions[static_cast<size_t>(j)].rotation_deg;
      translation.mutable_at(i, j) = fr.motions[static_cast<size_t>(j)].translation;
    }
  }
  py::dict arrays;
  arrays["frame"] = frame;
  arrays["rmsd"] = rmsd;
  arrays["rmsdh"] = rmsdh;
  arrays["rotation_deg"] = angle;
  arrays["translation"] = translation;
  // Given a pointer and no owner, array_t copies the numbers, so the arrays stay valid after the
  // result is destroyed.
  arrays["rmsf_global"] = py::array_t<double>(static_cast<py::ssize_t>(r.rmsf_global.size()), r.rmsf_global.data());
  arrays["rmsf_domain"] = py::array_t<double>(static_cast<py::ssize_t>(r.rmsf_domain.size()), r.rmsf_domain.data());
  py::array_t<float> ref({static_cast<py::ssize_t>(r.n), static_cast<py::ssize_t>(3)});
  for (INT i = 0; i < r.n; i++) {
    for (INT a = 0; a < 3; a++) ref.mutable_at(i, a) = r.reference_points[static_cast<size_t>(i)].c[a];
  }
  arrays["reference"] = ref;
  return arrays;
}

// Checks the settings first, then turns frames into an EnsembleSource, either callbacks into
// MDAnalysis or a view of one array, runs the analysis on it and builds the dict from its JSON.
// Bad settings are thus raised before any frame is read. An argument left as None keeps the
// default of EnsembleSettings.
py::dict ensemble(py::handle frames, py::handle reference, py::handle k, py::handle min_region, py::handle min_domain,
                  py::handle min_rotation, py::handle min_motion, py::handle significance, py::handle start,
                  py::handle stop, py::handle stride, py::handle selection, py::handle jobs) {
  EnsembleSettings settings;
  if (reference.is_none()) {
    // The first frame taken.
  } else if (py::isinstance<py::str>(reference)) {
    if (reference.cast<std::string>() != "mean") throw py::value_error("reference must be a frame number or 'mean'");
    settings.reference_mean = TRUE;
  } else {
    settings.reference = whole_number(reference, "reference", 0, LLONG_MAX);
  }
  if (!k.is_none()) settings.requested_k = whole_number(k, "k", 0, INT_MAX);
  settings.min_region = static_cast<INT>(whole_number(min_region, "min_region", 1, INT_MAX));
  settings.domains.min_domain = static_cast<INT>(whole_number(min_domain, "min_domain", 1, INT_MAX));
  settings.domains.min_rotation_deg = real_number(min_rotation, "min_rotation");
  settings.domains.min_motion = real_number(min_motion, "min_motion");
  settings.domains.significance = real_number(significance, "significance");
  // Written as a negated test so that NaN, which fails every comparison, is refused along with 0
  // and 1 themselves.
  if (!(settings.domains.significance > 0.0 && settings.domains.significance < 1.0)) {
    throw py::value_error("significance must lie between 0 and 1");
  }
  // Negative numbers do not count from the end as in a Python slice: start=-1 is a ValueError.
  // With start=10, stop=20 and stride=5, frames 10 and 15 are taken.
  settings.first = whole_number(start, "start", 0, LLONG_MAX);
  if (!stop.is_none()) settings.last = whole_number(stop, "stop", 1, LLONG_MAX);
  settings.stride = whole_number(stride, "stride", 1, LLONG_MAX);
  if (!jobs.is_none()) settings.n_threads = static_cast<INT>(whole_number(jobs, "jobs", 1, 4096));
  if (!py::isinstance<py::str>(selection)) throw py::type_error("selection must be a string");
  const std::string select = selection.cast<std::string>();

  std::vector<std::string> labels;
  EnsembleSource source;
  // source keeps bare pointers to universe or array_source, and array_source one into array's
  // data, so all three are declared at this level to outlive the analysis.
  UniverseFrames universe;
  EnsembleArraySource array_source;
  py::array_t<double, py::array::c_style | py::array::forcecast> array;
  py::object obj = py::reinterpret_borrow<py::object>(frames);
  // Types are told apart by their attributes, so neither MDAnalysis nor mdtraj has to be imported
  // or installed. The order matters: Universe first, then AtomGroup, and mdtraj is looked at only
  // when both fail.
  const bool is_universe = py::hasattr(obj, "trajectory") && py::hasattr(obj, "select_atoms");
  const bool is_atom_group = !is_universe && py::hasattr(obj, "universe") && py::hasattr(obj, "positions");
  const bool is_mdtraj = py::hasattr(obj, "xyz") && py::hasattr(obj, "topology") && py::hasattr(obj, "n_frames");
  if (is_universe || is_atom_group) {
    // selection applies to a Universe only; an AtomGroup is already a choice of atoms and is used
    // as it stands.
    universe.atoms = is_universe ? obj.attr("select_atoms")(select) : obj;
    universe.trajectory = is_universe ? obj.attr("trajectory") : obj.attr("universe").attr("trajectory");
    universe.n = static_cast<INT>(py::len(universe.atoms));
    // Labels as the structure files give them: the chain identifier (when the
    // topology has one and it is not blank) before the residue number.
    py::list resids = universe.atoms.attr("resids").attr("tolist")();
    py::list chains;
    if (py::hasattr(universe.atoms, "chainIDs")) chains = universe.atoms.attr("chainIDs").attr("tolist")();
    for (size_t i = 0; i < resids.size(); i++) {
      std::string chain = i < chains.size() ? py::str(chains[i]).cast<std::string>() : "";
      // Only a single non-blank character counts as a chain: chain "A" with residue 10 gives
      // "A10", while " " or "SYSTEM" gives "10".
      if (chain.size() != 1 || chain == " ") chain.clear();
      labels.push_back(chain + py::str(resids[i]).cast<std::string>());
    }
    source.n = universe.n;
    source.state = &universe;
    source.rewind = rewind_universe;
    source.next = next_universe_frame;
  } else {
    py::object xyz = obj;
    if (is_mdtraj) {
      // mdtraj holds the whole trajectory in nanometres.
      py::object atoms = obj.attr("topology").attr("select")(select);
      // The same as xyz[:, atoms]: every frame, only the selected atoms, in the order in which the
      // labels are made below.
      xyz = obj.attr("xyz")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), atoms)];
      // Nanometres to angstroms: 0.38 becomes 3.8. The product is a new array, so the caller's
      // trajectory is unchanged.
      xyz = xyz.attr("__mul__")(10.0);
      py::object topology = obj.attr("topology");
      for (py::handle a : atoms) {
        py::object atom = topology.attr("atom")(a);
        labels.push_back(py::str(atom.attr("residue").attr("resSeq")).cast<std::string>());
      }
    }
    // Whatever the dtype or memory layout given, array ends up as contiguous row-major doubles, so
    // the loop below can walk all frames x n x 3 numbers as one run.
    array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(xyz);
    if (!array || array.ndim() != 3 || array.shape(2) != 3) {
      throw py::value_error("frames must be an array of shape (frames, n, 3), an MDAnalysis Universe or AtomGroup, "
                            "or an mdtraj Trajectory");
    }
    const double* p = array.data();
    for (py::ssize_t i = 0; i < array.size(); i++) {
      if (!std::isfinite(p[i])) throw py::value_error("frames hold a coordinate that is not finite");
    }
    array_source.xyz = p;
    array_source.n_frames = array.shape(0);
    source = make_ensemble_array_source(&array_source, static_cast<INT>(array.shape(1)));
    // A plain array names no residues, so its points are labelled "1", "2" and so on, counted from
    // 1.
    if (labels.empty()) {
      for (INT i = 0; i < source.n; i++) labels.push_back(format_text("%d", i + 1));
    }
  }
  EnsembleResult result;
  std::string reason;
  // The interpreter lock is not released around this call: the universe callbacks use Python
  // objects and need it.
  if (!run_ensemble_analysis(source, settings, &result, &reason)) {
    // A Python exception still pending is raised as itself. Those the callbacks caught arrive as
    // text in reason and become a RuntimeError.
    if (PyErr_Occurred()) throw py::error_already_set();
    throw std::runtime_error(reason);
  }
  std::string text;
  if (!make_ensemble_json(result, labels, &text)) throw std::bad_alloc();
  py::dict document = py::module_::import("json").attr("loads")(text);
  // Added after parsing, so the JSON text carries none of these arrays and they reach Python as
  // NumPy arrays, not lists.
  document["arrays"] = result_arrays(result);
  return document;
}

}  // namespace

void add_ensemble_functions(py::module_& m) {
  // Names and defaults bind to ensemble()'s parameters by position, so the order must match. The
  // defaults are repeated in both signatures of the docstring and have to be changed there too;
  // the one before "--" is what inspect.signature reads.
  m.def("ensemble", &ensemble, py::arg("frames"), py::arg("reference") = py::none(), py::arg("k") = py::none(),
        py::arg("min_region") = 1, py::arg("min_domain") = 20, py::arg("min_rotation") = 10.0,
        py::arg("min_motion") = 1.0, py::arg("significance") = 0.01, py::arg("start") = 0,
        py::arg("stop") = py::none(), py::arg("stride") = 1, py::arg("selection") = "name CA",
        py::arg("jobs") = py::none(),
        "ensemble(frames, reference=None, k=None, min_region=1, min_domain=20, min_rotation=10.0, min_motion=1.0, "
        "significance=0.01, start=0, stop=None, stride=1, selection='name CA', jobs=None)\n--\n\n"
        "ensemble(frames: Any, reference: SupportsIndex | str | None = None, k: SupportsIndex | None = None, "
        "min_region: SupportsIndex = 1, min_domain: SupportsIndex = 20, min_rotation: float = 10.0, "
        "min_motion: float = 1.0, significance: float = 0.01, start: SupportsIndex = 0, "
        "stop: SupportsIndex | None = None, stride: SupportsIndex = 1, selection: str = 'name CA', "
        "jobs: SupportsIndex | None = None) -> dict\n\n"
        "The analysis of 'hingefit-tools ensemble': one exact multi-hinge cut shared by\n"
        "every frame (the sum of their range tables against the reference frame, by\n"
        "default the first taken, or 'mean' for the mean structure after iterative\n"
        "superposition), the domain rule\n"
        "on it, each frame's RMSD, RMSDh and domain motions, and each residue's RMSF.\n"
        "frames: a NumPy array (frames, n, 3) in angstroms, an MDAnalysis Universe (its\n"
        "atoms chosen by selection) or AtomGroup, read frame by frame, or an mdtraj\n"
        "Trajectory (selection in mdtraj's language). Frames start..stop - 1, every\n"
        "stride-th, counted from 0. Returns the document of --json, with \"arrays\":\n"
        "per-frame frame, rmsd, rmsdh, rotation_deg and translation (frames x domains),\n"
        "per-residue rmsf_global and rmsf_domain, and the reference points.");
}

}  // namespace hingefit
