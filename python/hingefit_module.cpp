// The compiled part of the Python package hingefit: the compare library's analysis
// of two point arrays or of two structure files (hingefit-tools compare), the
// structure store read from a file and the superposition of two arrays, all
// computed by the library itself so that every figure is the one the commands print.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/batch.h"
#include "compare/compare.h"
#include "compare/compare_html.h"
#include "compare/compare_settings.h"
#include "compare/compare_text.h"
#include "compare/compare_view.h"
#include "document.h"
#include "ensemble_binding.h"
#include "geometry/geometry.h"
#include "io/io_guards.h"
#include "io/database.h"
#include "compare/structure_file.h"
#include "rmsdh/rmsdh.h"

namespace py = pybind11;

namespace hingefit {

namespace {

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

[[noreturn]] void throw_value_error(const std::string& message) { throw py::value_error(message); }

/// A failure of the library as the Python exception of its kind: MemoryError when
/// memory ran out (as pybind11 makes of a std::bad_alloc thrown anywhere below),
/// OSError of the error number (FileNotFoundError, IsADirectoryError, ...) with the
/// file name for a file that cannot be read, RuntimeError with the command's
/// message for the rest.
[[noreturn]] void throw_failure(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kOutOfMemory:
      PyErr_SetString(PyExc_MemoryError, failure.message.c_str());
      throw py::error_already_set();
    case FailureKind::kUnreadableFile:
      errno = failure.error_number;
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, failure.path.c_str());
      throw py::error_already_set();
    case FailureKind::kBadInput:
    case FailureKind::kOutputRefused:
    case FailureKind::kInternal:
      break;
  }
  throw std::runtime_error(failure_text(failure));
}

/// Runs work, which touches no Python object, on a thread of its own while this one
/// looks for signals every 50 ms, holding the GIL only for that moment. When a
/// signal's handler raises (Ctrl-C: KeyboardInterrupt), *cancel is set, which the
/// library looks at between pairs and between rows of a table, and the exception is
/// raised as soon as the work has stopped.
template <typename Work>
BOOL run_interruptibly(std::atomic<bool>* cancel, Work work) {
  BOOL result = FALSE;
  std::exception_ptr error;
  bool signalled = false;
  auto guarded = [&]() {
    try {
      result = work();
    } catch (...) {
      error = std::current_exception();
    }
  };
  {
    py::gil_scoped_release unlocked;
    std::future<void> done;
    try {
      done = std::async(std::launch::async, guarded);
    } catch (const std::system_error&) {
      // No thread to be had: the work runs here, deaf to signals until it ends.
      guarded();
    }
    while (done.valid() && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (signalled) continue;
      py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        signalled = true;
        cancel->store(true);
      }
    }
  }
  if (signalled) throw py::error_already_set();
  if (error) std::rethrow_exception(error);
  return result;
}

/// A whole number given as any integer Python accepts as an index (int, NumPy
/// integers), within min..max.
long long integer_argument(py::handle value, const char* name, long long min, long long max) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(format_text("%s must be an integer, not %s", name, Py_TYPE(value.ptr())->tp_name));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0 || number < min || number > max) {
    const std::string shown = py::str(value);
    if (overflow != 0) throw_value_error(format_text("%s is out of range: %s", name, shown.c_str()));
    if (max == LLONG_MAX) throw_value_error(format_text("%s must be at least %lld, not %s", name, min, shown.c_str()));
    throw_value_error(format_text("%s must be from %lld to %lld, not %s", name, min, max, shown.c_str()));
  }
  return number;
}

/// A file name as str, bytes or os.PathLike, in the bytes the system opens.
std::string path_argument(py::handle value) {
  py::object encoded = py::module_::import("os").attr("fsencode")(value);
  std::string path = encoded.cast<std::string>();
  // As open() refuses it: the C library would stop the name at the null byte.
  if (path.find('\0') != std::string::npos) throw_value_error("embedded null byte in a file name");
  return path;
}

void chain_argument(py::handle value, const char* name, BOOL* p_named, std::string* p_chain);

/// Several chains of one side, ["A", "B"]: taken in that order, as "FILE:A,B" takes them.
void chain_list_argument(py::handle value, const char* name, BOOL* p_named, std::string* p_chain) {
  const py::sequence names = py::reinterpret_borrow<py::sequence>(value);
  if (py::len(names) == 0) throw_value_error(format_text("%s must name at least one chain", name));
  std::string joined;
  for (py::handle item : names) {
    BOOL named = FALSE;
    std::string one;
    if (item.is_none() || py::isinstance<py::list>(item) || py::isinstance<py::tuple>(item)) {
      throw py::type_error(format_text("%s must be a string, a list of strings or None", name));
    }
    chain_argument(item, name, &named, &one);
    if (one.find(',') != std::string::npos) {
      throw_value_error(format_text("%s: a chain of a list cannot have a ',' in its name", name));
    }
    if (!joined.empty()) joined.push_back(',');
    // A blank chain is a blank between the commas.
    if (one.empty()) {
      joined.push_back(' ');
    } else {
      joined.append(one);
    }
  }
  *p_named = TRUE;
  *p_chain = joined;
}

/// Optional chain name: None for the default chain, the chain's whole name (any
/// length, as the file writes it), or "" (and blanks) for a blank chain, as the JSON
/// document writes a blank one. The store holds names byte for byte: characters
/// beyond U+00FF cannot be among them.
void chain_argument(py::handle value, const char* name, BOOL* p_named, std::string* p_chain) {
  *p_named = FALSE;
  p_chain->clear();
  if (value.is_none()) return;
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    chain_list_argument(value, name, p_named, p_chain);
    return;
  }
  if (!py::isinstance<py::str>(value)) throw py::type_error(format_text("%s must be a string or None", name));
  const std::u32string text = value.cast<std::u32string>();
  std::string bytes;
  for (char32_t c : text) {
    if (c == 0 || c > 255) {
      throw_value_error(format_text("%s must be a chain name (\"\" for a blank chain), not '%s'", name,
                                    value.cast<std::string>().c_str()));
    }
    bytes += static_cast<char>(static_cast<unsigned char>(c));
  }
  *p_named = TRUE;
  if (bytes.find_first_not_of(' ') != std::string::npos) *p_chain = bytes;
}

/// max_decompressed: the gigabytes of text a gzip file (or a pipe) may give, a
/// positive real number, as --max-decompressed; in bytes.
double max_decompressed_argument(py::handle value) {
  if (!PyNumber_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error("max_decompressed must be a number of gigabytes");
  }
  const double gb = value.cast<double>();
  if (!(gb > 0.0) || !std::isfinite(gb)) {
    throw_value_error(format_text("max_decompressed must be a positive number of gigabytes, not %s",
                                  py::str(value).cast<std::string>().c_str()));
  }
  return gb * 1.0e9;
}

/// An optional model number: None for the default (model, for both sides).
INT model_argument(py::handle value, const char* name, INT otherwise) {
  if (value.is_none()) return otherwise;
  return static_cast<INT>(integer_argument(value, name, 1, INT_MAX));
}

/// An N x 3 array of real numbers (any float or integer dtype, or nested sequences)
/// as single-precision points: the library computes in single precision.
void points_argument(py::handle value, const char* name, CoordinatesListGuard* points) {
  py::array array = py::array::ensure(value);
  if (!array) throw_value_error(format_text("%s must be an N x 3 array of numbers", name));
  const char kind = array.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    throw_value_error(format_text("%s must hold real numbers, not dtype %s", name,
                                  std::string(py::str(array.dtype())).c_str()));
  }
  if (array.ndim() != 2 || array.shape(1) != 3) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < array.ndim(); d++) {
      shape += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
    }
    shape += array.ndim() == 1 ? ",)" : ")";
    throw_value_error(format_text("%s must be an N x 3 array, not one of shape %s", name, shape.c_str()));
  }
  if (array.shape(0) > INT_MAX) throw_value_error(format_text("%s has too many points", name));
  auto floats = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!floats) throw_value_error(format_text("%s cannot be converted to single precision", name));
  const INT n = static_cast<INT>(floats.shape(0));
  if (!init_coordinates_list(&points->list, n)) throw std::bad_alloc();
  const float* data = floats.data();
  for (INT k = 0; k < n; k++) {
    for (int c = 0; c < 3; c++) {
      const float x = data[static_cast<size_t>(k) * 3 + static_cast<size_t>(c)];
      // Not a number or beyond single precision: every sum of the statistics would
      // be meaningless.
      if (!std::isfinite(x)) {
        throw_value_error(format_text("%s[%d] is not a finite single-precision point", name, k));
      }
      points->list.list[k].c[c] = x;
    }
  }
  points->list.n = n;
}

/// Two arrays of the same number of points, at least `least` of them.
void point_pairs_argument(py::handle p, py::handle q, INT least, CoordinatesListGuard* p_points, CoordinatesListGuard* q_points) {
  points_argument(p, "p_coords", p_points);
  points_argument(q, "q_coords", q_points);
  if (p_points->list.n != q_points->list.n) {
    throw_value_error(format_text("p_coords has %d points and q_coords %d: they are paired by position and must be "
                                  "equally long",
                                  p_points->list.n, q_points->list.n));
  }
  if (p_points->list.n < least) {
    throw_value_error(format_text("at least %d point pair%s needed, got %d", least, least == 1 ? " is" : "s are",
                                  p_points->list.n));
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// compare
// ---------------------------------------------------------------------------

/// A real argument as a double, refused unless it is a number.
double real_argument(py::handle value, const char* name) {
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
    throw py::type_error(std::string(name) + " must be a number");
  }
  return py::float_(py::reinterpret_borrow<py::object>(value));
}

/// The choice of the number of hinges as hingefit-tools compare takes it: k, max_rmsd
/// and choose='max_rmsd' choose by the old rules (k hinges, else the smallest k with
/// RMSDh(k) <= max_rmsd), and k goes with neither of the others; without them the
/// domain rule chooses, with its thresholds; regions of at least min_region pairs;
/// and the precision of the analysis, "double" or "single".
struct ChoiceArguments {
  py::handle k, max_rmsd, min_region, precision, choose, min_domain, min_rotation, min_motion, significance, noise,
      reference_residue;
};

void choice_arguments(const ChoiceArguments& a, CompareChoice* choice) {
  if (!a.k.is_none()) choice->requested_k = integer_argument(a.k, "k", 0, INT_MAX);
  if (!py::isinstance<py::str>(a.choose)) throw py::type_error("choose must be a string");
  const std::string rule = a.choose.cast<std::string>();
  if (rule != "auto" && rule != "max_rmsd") throw_value_error("choose must be 'auto' or 'max_rmsd'");
  if (!a.k.is_none() && (!a.max_rmsd.is_none() || rule != "auto")) {
    throw_value_error("give either k or max_rmsd, not both");
  }
  choice->by_max_rmsd = !a.max_rmsd.is_none() || rule == "max_rmsd";
  // The numeric settings by the library's table: whole numbers within their range
  // here, then every value checked as the library checks a request, raised as bad
  // arguments rather than as failures.
  const std::pair<const char*, py::handle> given[] = {
      {"max_rmsd", a.max_rmsd},       {"min_region", a.min_region}, {"min_domain", a.min_domain},
      {"min_rotation", a.min_rotation}, {"min_motion", a.min_motion}, {"significance", a.significance},
      {"noise", a.noise}};
  if (!a.reference_residue.is_none()) {
    if (!py::isinstance<py::str>(a.reference_residue)) throw py::type_error("reference_residue must be a string or None");
    choice->reference_residue = a.reference_residue.cast<std::string>();
  }
  for (const CompareSetting& setting : compare_settings()) {
    py::handle value;
    for (const auto& [keyword, handle] : given) {
      if (std::strcmp(keyword, setting.keyword) == 0) value = handle;
    }
    if (!value || value.is_none()) continue;  // max_rmsd=None: not given
    setting.set(choice, setting.integer ? static_cast<double>(integer_argument(
                                              value, setting.keyword, static_cast<long long>(setting.low),
                                              static_cast<long long>(setting.high)))
                                        : real_argument(value, setting.keyword));
  }
  std::string reason;
  if (!check_compare_settings(*choice, &reason)) throw_value_error(reason);
  if (!py::isinstance<py::str>(a.precision)) throw py::type_error("precision must be a string");
  const std::string word = a.precision.cast<std::string>();
  if (!parse_analysis_precision(word.c_str(), &choice->precision)) {
    throw_value_error(format_text("bad precision '%s' (single or double)", word.c_str()));
  }
}

/// The document with its text and the view its page is drawn from, as the package's
/// Result (below).
py::object result_object(py::object document, const std::string& text, const CompareResult& result,
                         std::optional<CompareView> view = std::nullopt);

/// The default of a numeric setting, as the library's table gives it.
py::object setting_default(const char* keyword) {
  for (const CompareSetting& setting : compare_settings()) {
    if (std::strcmp(setting.keyword, keyword) != 0) continue;
    const double value = setting.get(CompareChoice());
    if (setting.integer) return py::int_(static_cast<long long>(value));
    return py::float_(value);
  }
  throw std::logic_error(std::string("no setting ") + keyword);
}

/// The keys of an object of the document that are left out, where it has them.
void remove_keys(py::handle object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (object.contains(key)) object.attr("pop")(key);
  }
}

/// What the document says of files, chains and residues, which points do not have.
void remove_file_keys(py::dict document) {
  remove_keys(document, {"inputs", "pairing"});
  // How residues are paired and which take part are choices about files too.
  if (document.contains("options")) remove_keys(document["options"], {"pair", "residues"});
  if (document.contains("regions")) {
    for (py::handle region : document["regions"]) remove_keys(region, {"p_residues", "q_residues"});
  }
  // The domains' ranges and the hinges' sides are residue labels too.
  for (const char* list : {"domains", "hinges"}) {
    if (!document.contains(list)) continue;
    for (py::handle item : document[list]) remove_keys(item, {"residues", "bending_residues"});
  }
  // Each pair's deviations stay; its label is a residue's.
  if (document.contains("residues")) {
    for (py::handle item : document["residues"]) remove_keys(item, {"label"});
  }
}

py::object compare(py::handle p_coords, py::handle q_coords, py::handle k, py::handle max_rmsd,
                   py::handle min_region, py::handle precision, py::handle choose, py::handle min_domain, py::handle min_rotation,
                   py::handle min_motion, py::handle significance, py::handle noise,
                   py::handle reference_residue) {
  CompareResult result;
  std::memset(result.atom_name, ' ', 4);
  result.atom_name[4] = '\0';
  choice_arguments({k, max_rmsd, min_region, precision, choose, min_domain, min_rotation, min_motion, significance, noise,
                    reference_residue},
                   &result.choice);
  CoordinatesListGuard p;
  CoordinatesListGuard q;
  point_pairs_argument(p_coords, q_coords, 2, &p, &q);
  const INT n = p.list.n;
  if (max_hinges_for_min_region(n, result.choice.min_region) < 0) {
    throw_value_error(format_text("min_region %d exceeds the %d point pairs", result.choice.min_region, n));
  }
  // The analysis of files, every pair of points a pair of residues.
  const std::vector<Coordinates> p_points(p.list.list, p.list.list + n);
  const std::vector<Coordinates> q_points(q.list.list, q.list.list + n);
  Failure failure;
  std::atomic<bool> cancel{false};
  if (!run_interruptibly(&cancel, [&] {
        return run_compare_points(p_points, q_points, result.choice, 0, &result, &failure, &cancel);
      })) {
    throw_failure(failure);
  }
  // The page's document keeps what the dict leaves out; it names the sides P and Q.
  result.p.path = "P";
  result.q.path = "Q";
  std::string text;
  if (!make_compare_json(result, &text)) {
    throw_failure(make_failure(FailureKind::kOutOfMemory, "out of memory for the result document"));
  }
  py::dict document = python_document_of_text(text);
  remove_file_keys(document);
  return result_object(document, text, result);
}

// ---------------------------------------------------------------------------
// superpose
// ---------------------------------------------------------------------------

py::dict superpose(py::handle p_coords, py::handle q_coords, py::handle precision) {
  if (!py::isinstance<py::str>(precision)) throw py::type_error("precision must be a string");
  const std::string word = precision.cast<std::string>();
  AnalysisPrecision chosen = AnalysisPrecision::kDouble;
  if (!parse_analysis_precision(word.c_str(), &chosen)) {
    throw_value_error(format_text("bad precision '%s' (single or double)", word.c_str()));
  }
  CoordinatesListGuard p;
  CoordinatesListGuard q;
  point_pairs_argument(p_coords, q_coords, 1, &p, &q);
  double rmsd = 0.0;
  RotMatrix rotation;
  Coordinates shift;
  if (chosen == AnalysisPrecision::kDouble) {
    // Directly from the points, as compare's figures: neither the distance from the
    // origin nor the number of points costs digits.
    DOUBLE sum = 0.0;
    if (!superpose_points_in_double(&sum, &rotation, &shift, p.list.list, q.list.list, p.list.n)) {
      throw std::runtime_error("cannot superpose the points");
    }
    rmsd = std::sqrt(static_cast<double>(sum) / static_cast<double>(p.list.n));
  } else {
    RMSDRelations relations;
    init_rmsd_relations(&relations);
    AtomRealType single = 0.0f;
    if (!add_coordinates_lists_to_rmsd_relations(&p.list, &q.list, &relations) ||
        !compute_RMSD_from_rmsd_relations(&single, &rotation, &relations) ||
        !compute_R_and_v_from_rmsd_relations(&rotation, &shift, &relations)) {
      throw std::runtime_error("cannot superpose the points");
    }
    rmsd = static_cast<double>(single);
  }
  py::array_t<double> r({3, 3});
  py::array_t<double> v(3);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) r.mutable_at(i, j) = static_cast<double>(rotation.r[i][j]);
    v.mutable_at(i) = static_cast<double>(shift.c[i]);
  }
  py::dict result;
  result["rmsd"] = rmsd;
  result["rotation"] = r;
  result["shift"] = v;
  return result;
}

// ---------------------------------------------------------------------------
// read_structure
// ---------------------------------------------------------------------------

/// A fixed character field of each atom as a NumPy string array of that width: the
/// characters as the file holds them (blanks kept), or, trimmed, without the blanks
/// around them (NumPy fills the rest with the null characters it does not show).
template <typename Field>
py::array text_array(const PDBAtom* atoms, INT n, int width, Field field, bool trimmed = false) {
  py::array array(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto* data = static_cast<std::uint32_t*>(array.mutable_data());
  for (INT a = 0; a < n; a++) {
    const CHAR* chars = field(atoms[a]);
    int first = 0;
    int end = width;
    if (trimmed) {
      while (first < end && chars[first] == ' ') first++;
      while (end > first && chars[end - 1] == ' ') end--;
    }
    std::uint32_t* out = data + static_cast<size_t>(a) * static_cast<size_t>(width);
    for (int c = 0; c < width; c++) out[c] = first + c < end ? static_cast<unsigned char>(chars[first + c]) : 0;
  }
  return array;
}

/// The whole chain name of each atom as a NumPy string array as wide as the longest
/// ("" for a blank chain), one character per byte as chars_text gives them.
py::array chain_name_array(const PDBData& data, const PDBAtom* atoms, INT n) {
  size_t width = 1;
  for (INT a = 0; a < n; a++) width = std::max(width, std::strlen(pdb_atom_chain_name(&data, &atoms[a])));
  py::array array(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto* out = static_cast<std::uint32_t*>(array.mutable_data());
  for (INT a = 0; a < n; a++) {
    const char* name = pdb_atom_chain_name(&data, &atoms[a]);
    const size_t length = std::strlen(name);
    for (size_t c = 0; c < width; c++) {
      out[static_cast<size_t>(a) * width + c] = c < length ? static_cast<unsigned char>(name[c]) : 0u;
    }
  }
  return array;
}

/// A character field of the store as str, one character per byte.
py::str chars_text(const CHAR* chars, size_t n) {
  PyObject* text = PyUnicode_DecodeLatin1(reinterpret_cast<const char*>(chars), static_cast<Py_ssize_t>(n), nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

/// The atoms a..a + n - 1 of a model: their coordinates and every field of the store.
py::dict atoms_dict(const PDBData& data, const PDBModel& model, INT a, INT n) {
  const PDBAtom* atoms = model.atoms + a;
  py::array_t<float> coordinates({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(3)});
  py::array_t<std::int32_t> serials(static_cast<py::ssize_t>(n));
  py::array_t<std::int32_t> residue_numbers(static_cast<py::ssize_t>(n));
  py::array_t<bool> hetatm(static_cast<py::ssize_t>(n));
  for (INT i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++) coordinates.mutable_at(i, c) = model.coordinates_list.list[a + i].c[c];
    serials.mutable_at(i) = atoms[i].id;
    residue_numbers.mutable_at(i) = atoms[i].residue_no;
    hetatm.mutable_at(i) = atoms[i].type == 1;
  }
  py::dict d;
  d["coordinates"] = coordinates;
  d["serials"] = serials;
  // Names as one writes them ("CA"); the four columns as well (" CA " for a C-alpha,
  // "CA  " for calcium) for a caller that tells atoms apart by their alignment.
  d["names"] = text_array(atoms, n, 4, [](const PDBAtom& x) { return x.atom_name; }, true);
  d["name_fields"] = text_array(atoms, n, 4, [](const PDBAtom& x) { return x.atom_name; });
  d["residue_names"] = text_array(atoms, n, 3, [](const PDBAtom& x) { return x.residue_name; });
  d["residue_numbers"] = residue_numbers;
  d["insertion_codes"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.insertion_code; });
  d["altlocs"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.alternate; });
  d["chain_ids"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.chain_id; });
  d["chain_names"] = chain_name_array(data, atoms, n);
  d["hetatm"] = hetatm;
  return d;
}

py::dict model_dict(const PDBData& data, const PDBModel& model) {
  py::list chains;
  INT covered = 0;
  for (INT c = 0; c < model.n_chains; c++) {
    const PDBChain& chain = model.chains[c];
    const INT start = static_cast<INT>(chain.atoms - model.atoms);
    py::dict d = atoms_dict(data, model, start, chain.n_atoms);
    d["ter_serial"] = chain.id;
    d["ter_residue_no"] = chain.residue_no;
    d["ter_residue_name"] = chars_text(chain.residue_name, 3);
    d["ter_chain_id"] = chars_text(&chain.chain_id, 1);
    const char* ter_name = pdb_chain_name(&data, &chain);
    d["ter_chain_name"] = chars_text(ter_name, std::strlen(ter_name));
    d["ter_insertion_code"] = chars_text(&chain.insertion_code, 1);
    d["with_ter"] = chain.with_ter != 0;
    d["chain_type"] = static_cast<int>(chain.chain_type);
    chains.append(d);
    covered = start + chain.n_atoms;
  }
  py::dict d;
  d["id"] = model.id;
  d["chains"] = chains;
  // Atoms behind the last chain (ligands and water an mmCIF file lists after its
  // polymers) belong to no chain.
  d["unchained"] = atoms_dict(data, model, covered, model.n_atoms - covered);
  return d;
}

py::dict read_structure(py::handle path_value, py::handle max_decompressed) {
  const std::string path = path_argument(path_value);
  const double max_text_bytes = max_decompressed_argument(max_decompressed);
  StoreGuard store;
  Failure failure;
  if (!load_compare_structure(path.c_str(), &store.database, &failure, max_text_bytes)) throw_failure(failure);
  const PDBData& data = store.database.data[store.database.n_data - 1];
  size_t id_length = 0;
  while (id_length < 4 && data.PDBid[id_length] != '\0') id_length++;
  py::list models;
  for (INT m = 0; m < data.n_models; m++) models.append(model_dict(data, data.models[m]));
  py::dict result;
  result["path"] = py::module_::import("os").attr("fspath")(path_value);
  result["pdb_id"] = chars_text(data.PDBid, id_length);
  result["models"] = models;
  return result;
}

// ---------------------------------------------------------------------------
// The report page
// ---------------------------------------------------------------------------

/// What a result's page is drawn from: the result's view, and what names its sides,
/// so that a side read from a temporary file can be named as the object it holds.
struct PageSource {
  CompareView view;
  std::string p_path, q_path;
  std::string p_chain, q_chain;
  INT p_model = 1, q_model = 1;
};

/// The document as the package hands it out: a dict that also carries its JSON text
/// and the view its report page is drawn from when asked for (hingefit/_result.py).
py::object result_object(py::object document, const std::string& text, const CompareResult& result,
                         std::optional<CompareView> view) {
  auto source = std::make_unique<PageSource>();
  std::string reason;
  if (view.has_value()) {
    source->view = std::move(*view);
  } else if (!make_compare_view(result, &source->view, &reason)) {
    throw_failure(make_failure(FailureKind::kOutOfMemory, reason));
  }
  source->p_path = result.p.path;
  source->q_path = result.q.path;
  source->p_chain = result.p.chain_name;
  source->q_chain = result.q.chain_name;
  source->p_model = result.p.model;
  source->q_model = result.q.model;
  return py::module_::import("hingefit._result").attr("Result")(document, py::str(text), py::cast(std::move(source)));
}

/// The report page of the source, with the document's JSON text embedded.
py::str source_page(const PageSource& source, const std::string& text) {
  std::string page;
  std::string reason;
  BOOL made = FALSE;
  {
    py::gil_scoped_release unlocked;
    made = make_compare_html(source.view, text, &page, &reason);
  }
  if (!made) {
    throw_failure(make_failure(compare_html_available() ? FailureKind::kOutOfMemory : FailureKind::kInternal, reason));
  }
  return py::str(page);
}

/// The side read from the file path named name instead, as the page's captions say.
void rename_source_side(PageSource& source, const std::string& path, const std::string& name) {
  if (source.p_path == path) source.view.p_caption = side_caption(name, source.p_chain, source.p_model);
  if (source.q_path == path) source.view.q_caption = side_caption(name, source.q_chain, source.q_model);
}

// ---------------------------------------------------------------------------
// compare_files
// ---------------------------------------------------------------------------

/// compare_files' arguments as a request, checked as compare_files checks them.
CompareRequest make_files_request(py::handle p, py::handle q, py::handle p_chain, py::handle q_chain, py::handle model,
                                  py::handle atom, py::handle k, py::handle max_rmsd, py::handle min_region,
                                  py::handle precision, py::handle p_model, py::handle q_model, py::handle residues,
                                  py::handle pair, py::handle choose, py::handle min_domain, py::handle min_rotation,
                                  py::handle min_motion, py::handle significance, py::handle noise,
                                  py::handle reference_residue, py::handle max_decompressed,
                                  py::handle allow_unrelated) {
  CompareRequest request;
  request.max_text_bytes = max_decompressed_argument(max_decompressed);
  if (!py::isinstance<py::bool_>(allow_unrelated)) throw py::type_error("allow_unrelated must be True or False");
  request.allow_unrelated = allow_unrelated.cast<bool>() ? TRUE : FALSE;
  request.p_path = path_argument(p);
  request.q_path = path_argument(q);
  chain_argument(p_chain, "p_chain", &request.p_chain_named, &request.p_chain);
  chain_argument(q_chain, "q_chain", &request.q_chain_named, &request.q_chain);
  // model is both sides', as --model; p_model and q_model name one side's.
  const INT both = static_cast<INT>(integer_argument(model, "model", 1, INT_MAX));
  request.p_model = model_argument(p_model, "p_model", both);
  request.q_model = model_argument(q_model, "q_model", both);
  if (!residues.is_none()) {
    if (!py::isinstance<py::str>(residues)) throw py::type_error("residues must be a string such as 'A:10-200' or None");
    request.residues = residues.cast<std::string>();
    std::vector<ResidueRange> ranges;
    std::string why;
    if (!parse_residue_ranges(request.residues, &ranges, &why)) throw_value_error(why);
  }
  if (!py::isinstance<py::str>(pair)) throw py::type_error("pair must be 'number', 'sequence', 'structure' or 'auto'");
  const std::string pair_word = pair.cast<std::string>();
  if (!parse_compare_pair_method(pair_word.c_str(), &request.pair) || pair_word.find('\0') != std::string::npos) {
    throw_value_error(format_text("bad pairing method '%s' (number, sequence, structure or auto)", pair_word.c_str()));
  }
  if (!py::isinstance<py::str>(atom)) throw py::type_error("atom must be a string");
  request.atom_name = atom.cast<std::string>();
  if (request.atom_name.empty() || request.atom_name.size() > 4 ||
      request.atom_name.find('\0') != std::string::npos) {
    throw_value_error(format_text("atom name '%s' must have 1 to 4 characters", request.atom_name.c_str()));
  }
  choice_arguments({k, max_rmsd, min_region, precision, choose, min_domain, min_rotation, min_motion, significance, noise,
                    reference_residue},
                   &request.choice);
  return request;
}

py::object compare_files(py::handle p, py::handle q, py::handle p_chain, py::handle q_chain, py::handle model,
                         py::handle atom, py::handle k, py::handle max_rmsd, py::handle min_region,
                         py::handle precision, py::handle p_model, py::handle q_model, py::handle residues,
                         py::handle pair, py::handle choose, py::handle min_domain, py::handle min_rotation,
                         py::handle min_motion, py::handle significance, py::handle noise,
                         py::handle reference_residue, py::handle max_decompressed, py::handle allow_unrelated,
                         py::handle html) {
  CompareRequest request =
      make_files_request(p, q, p_chain, q_chain, model, atom, k, max_rmsd, min_region, precision, p_model, q_model,
                         residues, pair, choose, min_domain, min_rotation, min_motion, significance, noise,
                         reference_residue, max_decompressed, allow_unrelated);
  if (!html.is_none()) request.html_path = path_argument(html);
  CompareResult result;
  CompareView view;
  std::string text;
  Failure failure;
  std::atomic<bool> cancel{false};
  request.p_cancel = &cancel;
  // The result itself, not only its document: the page is drawn from its view.
  const BOOL done = run_interruptibly(&cancel, [&]() -> BOOL {
    if (!run_compare_request(request, &result, &failure)) return FALSE;
    std::string reason;
    if (!make_compare_json(result, &text) || !make_compare_view(result, &view, &reason)) {
      failure = make_failure(FailureKind::kOutOfMemory, "out of memory for the JSON document");
      return FALSE;
    }
    return write_compare_outputs(request, result, view, &failure);
  });
  if (!done) throw_failure(failure);
  return result_object(python_document_of_text(text), text, result, std::move(view));
}

// ---------------------------------------------------------------------------
// compare_many
// ---------------------------------------------------------------------------

/// The options compare_many takes for all pairs and for one, with compare_files'
/// defaults.
const char* const kManyOptionNames[] = {"p_chain",   "q_chain",    "model",        "atom",      "k",
                                        "max_rmsd",  "min_region", "precision",    "p_model",   "q_model",
                                        "residues",  "pair",       "choose",       "min_domain", "min_rotation",
                                        "min_motion", "significance", "noise", "reference_residue",
                                        "max_decompressed", "allow_unrelated"};

/// "FILE" or "FILE:CHAIN", as a manifest line would name the side.
std::string side_spec(const std::string& path, BOOL chain_named, const std::string& chain) {
  if (!chain_named) return path;
  // A blank chain is written as a blank after the colon.
  return path + ":" + (chain.empty() ? std::string(" ") : chain);
}

/// One element of compare_many's pairs: (p, q), or a dict with 'p', 'q' and options
/// of its own over those given for all.
BatchPair make_many_pair(py::handle item, const py::dict& options, INT line) {
  py::dict merged;
  for (auto entry : options) merged[entry.first] = entry.second;
  py::object p;
  py::object q;
  if (py::isinstance<py::dict>(item)) {
    const py::dict own = py::reinterpret_borrow<py::dict>(item);
    if (!own.contains("p") || !own.contains("q")) throw_value_error(format_text("pair %d has no 'p' or no 'q'", line));
    for (auto entry : own) merged[entry.first] = entry.second;
    p = merged["p"];
    q = merged["q"];
    PyDict_DelItemString(merged.ptr(), "p");
    PyDict_DelItemString(merged.ptr(), "q");
  } else {
    const py::sequence two = py::reinterpret_borrow<py::sequence>(item);
    if (!py::isinstance<py::sequence>(item) || py::isinstance<py::str>(item) || py::len(two) != 2) {
      throw py::type_error(format_text("pair %d must be (p, q) or a dict with 'p' and 'q'", line));
    }
    p = two[0];
    q = two[1];
  }
  for (auto entry : merged) {
    const std::string name = py::str(entry.first);
    if (std::find(std::begin(kManyOptionNames), std::end(kManyOptionNames), name) == std::end(kManyOptionNames)) {
      throw py::type_error(format_text("compare_many() got an unexpected option '%s'", name.c_str()));
    }
  }
  auto option = [&](const char* name, py::object fallback) -> py::object {
    return merged.contains(name) ? py::reinterpret_borrow<py::object>(merged[name]) : fallback;
  };
  BatchPair pair;
  pair.line = line;
  pair.request = make_files_request(p, q, option("p_chain", py::none()), option("q_chain", py::none()),
                                    option("model", py::int_(1)), option("atom", py::str("CA")),
                                    option("k", py::none()), option("max_rmsd", py::none()),
                                    option("min_region", py::int_(1)), option("precision", py::str("double")),
                                    option("p_model", py::none()), option("q_model", py::none()),
                                    option("residues", py::none()), option("pair", py::str("auto")),
                                    option("choose", py::str("auto")), option("min_domain", py::int_(20)),
                                    option("min_rotation", py::float_(10.0)), option("min_motion", py::float_(1.0)),
                                    option("significance", py::float_(0.01)), option("noise", py::none()),
                                    option("reference_residue", py::none()),
                                    option("max_decompressed", py::float_(4.0)),
                                    option("allow_unrelated", py::bool_(false)));
  const CompareRequest& r = pair.request;
  pair.p_spec = side_spec(r.p_path, r.p_chain_named, r.p_chain);
  pair.q_spec = side_spec(r.q_path, r.q_chain_named, r.q_chain);
  return pair;
}

py::list compare_many(py::iterable pairs_value, py::handle jobs_value, const py::kwargs& options) {
  std::vector<BatchPair> pairs;
  for (py::handle item : pairs_value) pairs.push_back(make_many_pair(item, options, static_cast<INT>(pairs.size()) + 1));
  const INT jobs = jobs_value.is_none() ? 0 : static_cast<INT>(integer_argument(jobs_value, "jobs", 1, 4096));
  std::vector<std::string> lines(pairs.size());
  std::string reason;
  std::atomic<bool> cancel{false};
  for (BatchPair& pair : pairs) pair.request.p_cancel = &cancel;
  // The pairs run on the library's own threads, which never touch Python objects.
  const BOOL ran = run_interruptibly(&cancel, [&] {
    return run_batch_pairs(
        pairs, jobs,
        [&lines](size_t index, const BatchOutcome& outcome, std::string*) {
          lines[index] = outcome.line;
          return TRUE;
        },
        &reason);
  });
  if (!ran) throw_failure(make_failure(FailureKind::kInternal, reason));
  py::list documents;
  for (const std::string& line : lines) documents.append(python_document_of_text(line));
  return documents;
}

// ---------------------------------------------------------------------------
// align
// ---------------------------------------------------------------------------

/// The structural alignment of two files' chains: the compare document of the pairs
/// --pair structure makes, with the alignment laid out as 'hingefit-tools align'
/// prints it.
py::object align_files(py::handle p, py::handle q, py::handle p_chain, py::handle q_chain, py::handle model,
                       py::handle p_model, py::handle q_model, py::handle flexible, py::handle allow_unrelated,
                       py::handle min_domain, py::handle min_rotation, py::handle min_motion,
                       py::handle significance) {
  CompareRequest request = make_files_request(
      p, q, p_chain, q_chain, model, py::str("CA"), py::none(), py::none(), py::int_(1), py::str("double"), p_model,
      q_model, py::none(), py::str("structure"), py::str("auto"), min_domain, min_rotation, min_motion, significance,
      py::none(), py::none(), py::float_(4.0), allow_unrelated);
  if (!py::isinstance<py::bool_>(flexible)) throw py::type_error("flexible must be True or False");
  CompareResult result;
  CompareAlignmentView view;
  std::string text;
  Failure failure;
  // Off the interpreter's lock, and stopped by Ctrl-C, as compare_files is.
  std::atomic<bool> cancel{false};
  request.p_cancel = &cancel;
  if (!run_interruptibly(&cancel, [&] { return run_compare_request(request, &result, &failure); })) {
    throw_failure(failure);
  }
  request.p_cancel = nullptr;
  if (!make_compare_json(result, &text)) {
    throw_failure(make_failure(FailureKind::kOutOfMemory, "out of memory for the JSON document"));
  }
  make_compare_alignment_view(result, flexible.cast<bool>() ? TRUE : FALSE, &view);
  py::object document = python_document_of_text(text);
  py::dict alignment;
  alignment["p"] = view.p_line;
  alignment["q"] = view.q_line;
  alignment["close"] = view.close_line;
  alignment["domains"] = view.domain_line;
  alignment["n_close"] = view.n_close;
  alignment["flexible"] = static_cast<bool>(view.flexible);
  document["alignment"] = alignment;
  return document;
}

}  // namespace

}  // namespace hingefit

PYBIND11_MODULE(_hingefit, m) {
  using namespace hingefit;
  m.doc() =
      "Multi-hinge RMSD analysis of two protein chains.\n\n"
      "compare() analyses two N x 3 arrays paired by position, compare_files() two\n"
      "structure files paired residue by residue ('hingefit-tools compare'); both return\n"
      "the same document. superpose() gives the optimal rigid motion of one array onto\n"
      "another; read_structure() returns what the structure store holds for a PDB or\n"
      "mmCIF file. Both comparisons compute in double precision by default (statistics\n"
      "of centred points and direct fits, so that no figure depends on how far the atoms\n"
      "lie from the origin); precision='single' gives the single-precision figures of\n"
      "the hingefit command. Figures are returned widened to double precision, exactly.";
  m.attr("__version__") = HINGEFIT_VERSION;

  // Each docstring starts with the signature of the package's type stub
  // (__init__.pyi), which pybind11's own would show with "handle" for every
  // argument; before it stands the signature without types ("name(...)\n--\n\n"),
  // which Python reads as the function's __text_signature__ for inspect.signature.
  py::options options;
  options.disable_function_signatures();

  m.def("compare", &compare, py::arg("p_coords"), py::arg("q_coords"), py::arg("k") = py::none(),
        py::arg("max_rmsd") = py::none(), py::arg("min_region") = setting_default("min_region"),
        py::arg("precision") = "double", py::arg("choose") = "auto", py::arg("min_domain") = setting_default("min_domain"),
        py::arg("min_rotation") = setting_default("min_rotation"), py::arg("min_motion") = setting_default("min_motion"),
        py::arg("significance") = setting_default("significance"), py::arg("noise") = py::none(),
        py::arg("reference_residue") = py::none(),
        "compare(p_coords, q_coords, k=None, max_rmsd=None, min_region=1, precision='double', choose='auto', min_domain=20, "
        "min_rotation=10.0, min_motion=1.0, significance=0.01, noise=None, reference_residue=None)\n--\n\n"
        "compare(p_coords: ArrayLike | str | PathLike[str] | StructureObject, "
        "q_coords: ArrayLike | str | PathLike[str] | StructureObject, k: SupportsIndex | None = None, "
        "max_rmsd: float | None = None, min_region: SupportsIndex = 1, precision: str = 'double', choose: str = 'auto', "
        "min_domain: SupportsIndex = 20, min_rotation: float = 10.0, min_motion: float = 1.0, "
        "significance: float = 0.01, noise: float | None = None, reference_residue: str | None = None) -> Result\n\n"
        "The analysis of 'hingefit-tools compare' on point i of P paired with point i of\n"
        "Q (two N x 3 arrays of any real dtype, N >= 2, converted to float32), with the\n"
        "same choice of k and the same defaults: k hinges when k is given; else, with\n"
        "max_rmsd or choose='max_rmsd', the smallest k with RMSDh(k) <= max_rmsd (default\n"
        "1.0); else the domain rule (--choose auto) with min_domain, min_rotation,\n"
        "min_motion, significance and noise (an atom's RMS noise in A; None: estimated),\n"
        "motions relative to the domain holding reference_residue (a label) if given; every rigid region holds at least min_region pairs.\n"
        "Returns the document of compare_files() without what only files have ('inputs',\n"
        "'pairing', the options 'pair' and 'residues', the regions', domains' and hinges'\n"
        "residues, the hinges' bending residues): 'options', 'rmsd', 'max_k', 'rmsdh' (RMSDh(k) for\n"
        "k = 0..max_k), 'choice', 'regions', each with its 'positions' (1-based), 'rmsd',\n"
        "'rotation' and 'shift', where rotation @ (q + shift) carries a point q of Q's\n"
        "region onto P, 'domains' with their screw axes and 'hinges'. Lists of numbers\n"
        "are NumPy arrays (float64 figures, int64 counts). precision: 'double' (the\n"
        "default) or 'single', as --precision; options.precision records it.\n"
        "Raises ValueError for arrays of the wrong shape, unequal lengths, values that are\n"
        "not finite or bad choices; TypeError for a k that is not an integer.\n"
        "Given two file names or structure objects instead (see compare_files), it is\n"
        "compare_files on them with these options. The result is a Result, a dict shown\n"
        "as its report page in a notebook (residue t of the page is point t, counted from 1).");
  m.def("compare_files", &compare_files, py::arg("p"), py::arg("q"), py::arg("p_chain") = py::none(),
        py::arg("q_chain") = py::none(), py::arg("model") = 1, py::arg("atom") = "CA", py::arg("k") = py::none(),
        py::arg("max_rmsd") = py::none(), py::arg("min_region") = setting_default("min_region"),
        py::arg("precision") = "double",
        py::arg("p_model") = py::none(), py::arg("q_model") = py::none(), py::arg("residues") = py::none(),
        py::arg("pair") = "auto", py::arg("choose") = "auto", py::arg("min_domain") = setting_default("min_domain"),
        py::arg("min_rotation") = setting_default("min_rotation"), py::arg("min_motion") = setting_default("min_motion"),
        py::arg("significance") = setting_default("significance"), py::arg("noise") = py::none(),
        py::arg("reference_residue") = py::none(), py::arg("max_decompressed") = 4.0,
        py::arg("allow_unrelated") = false, py::arg("html") = py::none(),
        "compare_files(p, q, p_chain=None, q_chain=None, model=1, atom='CA', k=None, max_rmsd=None, "
        "min_region=1, precision='double', p_model=None, q_model=None, residues=None, pair='auto', "
        "choose='auto', min_domain=20, min_rotation=10.0, min_motion=1.0, significance=0.01, noise=None, "
        "reference_residue=None, max_decompressed=4.0, allow_unrelated=False, html=None)\n--\n\n"
        "compare_files(p: str | PathLike[str] | StructureObject, q: str | PathLike[str] | StructureObject, "
        "p_chain: str | Sequence[str] | None = None, "
        "q_chain: str | Sequence[str] | None = None, model: SupportsIndex = 1, atom: str = 'CA', k: SupportsIndex | None = None, "
        "max_rmsd: float | None = None, min_region: SupportsIndex = 1, precision: str = 'double', "
        "p_model: SupportsIndex | None = None, q_model: SupportsIndex | None = None, residues: str | None = None, "
        "pair: str = 'auto', choose: str = 'auto', min_domain: SupportsIndex = 20, min_rotation: float = 10.0, "
        "min_motion: float = 1.0, significance: float = 0.01, noise: float | None = None, "
        "reference_residue: str | None = None, max_decompressed: float = 4.0, "
        "allow_unrelated: bool = False, html: str | PathLike[str] | None = None) -> Result\n\n"
        "'hingefit-tools compare' on two PDB or mmCIF files, either gzip-compressed (names\n"
        "as str, bytes or os.PathLike): one chain of each (the first amino-acid chain, or\n"
        "the one named by its whole name, 'AB' as much as 'A'; \"\" names a blank chain) in\n"
        "the given model (p_model, q_model: one side's), only P's residues in residues\n"
        "('A:10-200,A:230-250', as --residues) if given, residues paired as pair says\n"
        "('number', 'sequence', 'structure' or 'auto', as --pair) through their atom named\n"
        "atom (p_chain, q_chain: a list such as ['A', 'B'] takes several chains in order),\n"
        "unrelated chains refused unless allow_unrelated (as --allow-unrelated),\n"
        "RMSDh(k) for every k, the rigid regions of the chosen k (chosen as compare()\n"
        "chooses it; regions of at least min_region residues) grouped into domains with\n"
        "their screw motions, and the hinges. Returns the document that 'compare --json'\n"
        "writes (schema/compare.schema.json) as a dict, its lists of numbers as NumPy\n"
        "arrays: the document of compare() with 'inputs', 'pairing' and each region's,\n"
        "domain's and hinge's residues. k excludes max_rmsd and choose='max_rmsd', as -k\n"
        "excludes --max-rmsd; precision is --precision ('double' or 'single');\n"
        "max_decompressed is --max-decompressed (gigabytes a gzip file may expand to).\n"
        "html names a file for the report page (--html): the 3D motion, the curve and the\n"
        "tables. p and q may also be structure objects (a gemmi Structure, Model or Chain,\n"
        "a Biopython Structure, Model or Chain, an MDAnalysis Universe or AtomGroup): each\n"
        "is written by its own library to a temporary file and read from there, its\n"
        "residues labelled as the object labels them; 'inputs' names it by the object.\n"
        "The result is a dict (a Result) that a notebook shows as its report page;\n"
        "Result.to_html(path) writes that page.\n"
        "Raises OSError when a file cannot be opened, RuntimeError with the command's\n"
        "message when it cannot be compared, ValueError for bad arguments.");
  m.def("align", &align_files, py::arg("p"), py::arg("q"), py::arg("p_chain") = py::none(),
        py::arg("q_chain") = py::none(), py::arg("model") = 1, py::arg("p_model") = py::none(),
        py::arg("q_model") = py::none(), py::arg("flexible") = false, py::arg("allow_unrelated") = false,
        py::arg("min_domain") = 20, py::arg("min_rotation") = 10.0, py::arg("min_motion") = 1.0,
        py::arg("significance") = 0.01,
        "align(p, q, p_chain=None, q_chain=None, model=1, p_model=None, q_model=None, flexible=False, "
        "allow_unrelated=False, min_domain=20, min_rotation=10.0, min_motion=1.0, significance=0.01)\n--\n\n"
        "align(p: str | PathLike[str] | StructureObject, q: str | PathLike[str] | StructureObject, "
        "p_chain: str | Sequence[str] | None = None, "
        "q_chain: str | Sequence[str] | None = None, model: SupportsIndex = 1, "
        "p_model: SupportsIndex | None = None, q_model: SupportsIndex | None = None, flexible: bool = False, "
        "allow_unrelated: bool = False, min_domain: SupportsIndex = 20, min_rotation: float = 10.0, "
        "min_motion: float = 1.0, significance: float = 0.01) -> dict\n\n"
        "'hingefit-tools align': the chains aligned by structure alone and refined domain by\n"
        "domain. Returns the document of compare_files(..., pair='structure') with\n"
        "'alignment': the gapped one-letter sequences 'p' and 'q', 'close' (':' a pair\n"
        "within 5 A after the fit, '.' another, ' ' a gap), 'domains' (each pair's domain,\n"
        "'1' on), 'n_close' and 'flexible' (the fit is each domain's own when True).\n"
        "p and q may be structure objects, as for compare_files().\n"
        "Raises as compare_files() raises.");
  // What the package's Result makes its page with (hingefit/_result.py).
  py::class_<PageSource>(m, "_PageSource")
      .def("page", &source_page, py::arg("text"))
      .def("rename", &rename_source_side, py::arg("path"), py::arg("name"));
  m.def("_html_available", []() { return compare_html_available() != FALSE; });
  m.def("compare_many", &compare_many, py::arg("pairs"), py::arg("jobs") = py::none(),
        "compare_many(pairs, jobs=None, **options)\n--\n\n"
        "compare_many(pairs: Iterable[tuple[str | PathLike[str], str | PathLike[str]] | dict[str, Any]], "
        "jobs: SupportsIndex | None = None, **options: Any) -> list\n\n"
        "compare_files on many pairs at once, as 'hingefit-tools batch' runs them: each\n"
        "pair is (p, q) or a dict with 'p', 'q' and options of its own; options (those of\n"
        "compare_files, p_chain to max_decompressed) apply to every pair that does not give\n"
        "its own. Up to jobs pairs run at once on the library's threads (default: the\n"
        "CPUs the process may use), with the interpreter free meanwhile, each file read\n"
        "once. Returns one dict per pair, in order: the document compare_files returns\n"
        "with 'pair' ('line' counting pairs from 1, 'p', 'q', 'p_model', 'q_model') added,\n"
        "or for a pair that failed 'pair' and 'error' (the command's message). Raises\n"
        "ValueError or TypeError for bad arguments, before any pair is run.");
  m.def("superpose", &superpose, py::arg("p_coords"), py::arg("q_coords"), py::arg("precision") = "double",
        "superpose(p_coords, q_coords, precision='double')\n--\n\n"
        "superpose(p_coords: ArrayLike, q_coords: ArrayLike, precision: str = 'double') -> dict\n\n"
        "The optimal rigid superposition of Q onto P (two N x 3 arrays paired by position,\n"
        "converted to float32): 'rmsd', 'rotation' (3 x 3) and 'shift' (3), such that\n"
        "rotation @ (q + shift) lands each point q of Q on its partner in P:\n"
        "  moved = (q_coords + shift) @ rotation.T\n"
        "In double precision by default, directly from the points, so that 'rmsd' is the\n"
        "RMSD compare() gives for the same arrays; precision='single' gives the figures of\n"
        "the library's single-precision pair statistics, as the hingefit command computes.");
  m.def("read_structure", &read_structure, py::arg("path"), py::arg("max_decompressed") = 4.0,
        "read_structure(path, max_decompressed=4.0)\n--\n\n"
        "read_structure(path: str | PathLike[str], max_decompressed: float = 4.0) -> dict\n\n"
        "Reads a PDB (or mmCIF) file, gzip-compressed or not, as the structure store\n"
        "holds it:\n"
        "  {'path', 'pdb_id', 'models': [{'id', 'chains': [chain, ...], 'unchained': atoms}]}\n"
        "Each chain (atoms between TER records) and 'unchained' (atoms behind the last\n"
        "chain) holds per-atom arrays: 'coordinates' (N x 3 float32), 'serials', 'names'\n"
        "as one writes them ('CA'), 'name_fields' (the four columns as written, ' CA '),\n"
        "'residue_names', 'residue_numbers', 'insertion_codes', 'altlocs', 'chain_ids'\n"
        "(the one column, blanks kept), 'chain_names' (whole names, as mmCIF's\n"
        "auth_asym_id; '' for a blank) and 'hetatm'; a chain also has its TER record's\n"
        "fields ('ter_serial', 'ter_residue_no', 'ter_residue_name', 'ter_chain_id',\n"
        "'ter_chain_name', 'ter_insertion_code', 'with_ter') and 'chain_type' (0 amino\n"
        "acid, 1 nucleic acid, 2 neither). A model's 'id' is its MODEL serial, -1 without\n"
        "a MODEL record; -1 also stands for blank numbers.\n"
        "A gzip file that expands past max_decompressed gigabytes is refused.\n"
        "Raises OSError when the file cannot be opened, RuntimeError when it cannot be read.");
  add_ensemble_functions(m);
}
