// The Python module hingefit: the multi-hinge analysis of two point arrays, the
// structure store read from a file, the residue-by-residue comparison of two files
// (hingefit-tools compare) and the superposition of two arrays, all computed by the
// library itself so that every figure is the one the commands print.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "geometry/geometry.h"
#include "guards.h"
#include "io/database.h"
#include "io/structure_file.h"
#include "rmsdh/rmsdh.h"

namespace py = pybind11;

namespace hingefit {

namespace {

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

[[noreturn]] void throw_value_error(const std::string& message) { throw py::value_error(message); }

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

/// Optional chain identifier: None for the default chain, one character, or "" (and
/// " ") for a blank identifier, as the JSON document writes a blank one.
void chain_argument(py::handle value, const char* name, BOOL* p_named, CHAR* p_chain_id) {
  *p_named = FALSE;
  *p_chain_id = ' ';
  if (value.is_none()) return;
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(format_text("%s must be a one-character string or None", name));
  }
  const std::u32string text = value.cast<std::u32string>();
  if (text.size() > 1 || (text.size() == 1 && (text[0] == 0 || text[0] > 255))) {
    throw_value_error(format_text("%s must be one character (\"\" for a blank chain), not '%s'", name,
                                  value.cast<std::string>().c_str()));
  }
  *p_named = TRUE;
  if (!text.empty()) *p_chain_id = static_cast<CHAR>(static_cast<unsigned char>(text[0]));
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

/// OSError (with errno and the file name) when the file cannot be opened for reading
/// or is a directory; the readers' other failures are told apart later.
void check_readable(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  struct stat st;
  const bool directory = fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
  std::fclose(fp);
  if (directory) {
    errno = EISDIR;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
}

// ---------------------------------------------------------------------------
// compare
// ---------------------------------------------------------------------------

/// What the multi-hinge run of the hingefit command computes, kept instead of printed.
struct HingeFigures {
  AtomRealType rmsd = 0.0f;
  AtomRealType rmsdh_one_hinge = 0.0f;
  INT hinge_position = 0;
  std::vector<AtomRealType> rmsdh;
  std::vector<INT> first;
  std::vector<INT> last;
  std::vector<AtomRealType> region_rmsd;
};

/// The figures of the hingefit command for the pairs P[t], Q[t]: RMSD, the one-hinge
/// RMSDh with its position, the table's RMSDh(k) for k = 0..max_k and the regions of
/// the best cut with max_k hinges, each region's RMSD formed as the report forms it.
/// An empty string on success, else what failed.
std::string compute_hinge_figures(pCoordinatesList pP, pCoordinatesList pQ, INT max_k, INT min_region,
                                  HingeFigures* out) {
  const INT n = pP->n;
  if (!compute_RMSD_of_substrings(&out->rmsd, pP, 0, pQ, 0, n)) return "cannot compute the RMSD of the points";
  // As the command: a fragment of two pairs has no hinge to find and keeps the first cut.
  INT pos = 0;
  if (!compute_RMSDh(&out->rmsdh_one_hinge, &pos, pP, 0, pQ, 0, n)) return "cannot compute the one-hinge RMSDh";
  out->hinge_position = pos;

  RelationsListGuard relations;
  if (!allocate_rmsd_relations_list(&relations.list, n) ||
      !compute_RMSD_relations_list(&relations.list, pP, 0, pQ, 0, n)) {
    return "cannot compute the statistics of the points";
  }
  RigidRegionsGuard rigid;
  if (!compute_rigid_regions(&rigid.regions, &relations.list, max_k, min_region)) {
    if (min_region == 1) return format_text("cannot compute the RMSDh table of %d pairs", n);
    return format_text("cannot compute the RMSDh table of %d pairs with regions of %d", n, min_region);
  }
  std::vector<RigidRegion> regions(static_cast<size_t>(max_k) + 1);
  if (!trace_rigid_regions(regions.data(), &rigid.regions, max_k)) {
    return format_text("cannot trace the regions for %d hinges", max_k);
  }
  out->rmsdh.assign(rigid.regions.rmsdh, rigid.regions.rmsdh + max_k + 1);
  for (const RigidRegion& region : regions) {
    out->first.push_back(region.first);
    out->last.push_back(region.last);
    out->region_rmsd.push_back(region.rmsd);
  }
  return std::string();
}

/// Single-precision figures widened to double, exactly.
py::array_t<double> real_array(const std::vector<AtomRealType>& values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  double* data = array.mutable_data();
  for (size_t i = 0; i < values.size(); i++) data[i] = static_cast<double>(values[i]);
  return array;
}

py::array_t<long long> index_array(const std::vector<INT>& values) {
  py::array_t<long long> array(static_cast<py::ssize_t>(values.size()));
  long long* data = array.mutable_data();
  for (size_t i = 0; i < values.size(); i++) data[i] = values[i];
  return array;
}

py::dict compare(py::handle p_coords, py::handle q_coords, py::handle max_k_value, py::handle min_region_value) {
  const INT min_region = static_cast<INT>(integer_argument(min_region_value, "min_region", 1, INT_MAX));
  CoordinatesListGuard p;
  CoordinatesListGuard q;
  point_pairs_argument(p_coords, q_coords, 2, &p, &q);
  const INT n = p.list.n;
  const INT limit = max_hinges_for_min_region(n, min_region);
  if (limit < 0) throw_value_error(format_text("min_region %d exceeds the %d point pairs", min_region, n));
  // Above the limit the number of hinges is lowered to it, as both commands do.
  INT max_k = limit;
  if (!max_k_value.is_none()) {
    const long long asked = integer_argument(max_k_value, "max_k", 0, LLONG_MAX);
    if (asked < limit) max_k = static_cast<INT>(asked);
  }

  HingeFigures figures;
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    failure = compute_hinge_figures(&p.list, &q.list, max_k, min_region, &figures);
  }
  if (!failure.empty()) throw std::runtime_error(failure);

  py::dict regions;
  regions["first"] = index_array(figures.first);
  regions["last"] = index_array(figures.last);
  regions["rmsd"] = real_array(figures.region_rmsd);
  py::dict result;
  result["n"] = n;
  result["rmsd"] = static_cast<double>(figures.rmsd);
  result["rmsdh_one_hinge"] = static_cast<double>(figures.rmsdh_one_hinge);
  result["hinge_position"] = figures.hinge_position;
  result["max_k"] = max_k;
  result["min_region"] = min_region;
  result["rmsdh"] = real_array(figures.rmsdh);
  result["regions"] = regions;
  return result;
}

// ---------------------------------------------------------------------------
// superpose
// ---------------------------------------------------------------------------

py::dict superpose(py::handle p_coords, py::handle q_coords) {
  CoordinatesListGuard p;
  CoordinatesListGuard q;
  point_pairs_argument(p_coords, q_coords, 1, &p, &q);
  RMSDRelations relations;
  init_rmsd_relations(&relations);
  AtomRealType rmsd = 0.0f;
  RotMatrix rotation;
  Coordinates shift;
  if (!add_coordinates_lists_to_rmsd_relations(&p.list, &q.list, &relations) ||
      !compute_RMSD_from_rmsd_relations(&rmsd, &rotation, &relations) ||
      !compute_R_and_v_from_rmsd_relations(&rotation, &shift, &relations)) {
    throw std::runtime_error("cannot superpose the points");
  }
  py::array_t<double> r({3, 3});
  py::array_t<double> v(3);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) r.mutable_at(i, j) = static_cast<double>(rotation.r[i][j]);
    v.mutable_at(i) = static_cast<double>(shift.c[i]);
  }
  py::dict result;
  result["rmsd"] = static_cast<double>(rmsd);
  result["rotation"] = r;
  result["shift"] = v;
  return result;
}

// ---------------------------------------------------------------------------
// read_structure
// ---------------------------------------------------------------------------

/// A fixed character field of each atom as a NumPy string array of that width, the
/// characters as the file holds them (blanks kept).
template <typename Field>
py::array text_array(const PDBAtom* atoms, INT n, int width, Field field) {
  py::array array(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto* data = static_cast<std::uint32_t*>(array.mutable_data());
  for (INT a = 0; a < n; a++) {
    const CHAR* chars = field(atoms[a]);
    for (int c = 0; c < width; c++) {
      data[static_cast<size_t>(a) * static_cast<size_t>(width) + static_cast<size_t>(c)] =
          static_cast<unsigned char>(chars[c]);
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
py::dict atoms_dict(const PDBModel& model, INT a, INT n) {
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
  d["names"] = text_array(atoms, n, 4, [](const PDBAtom& x) { return x.atom_name; });
  d["residue_names"] = text_array(atoms, n, 3, [](const PDBAtom& x) { return x.residue_name; });
  d["residue_numbers"] = residue_numbers;
  d["insertion_codes"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.insertion_code; });
  d["altlocs"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.alternate; });
  d["chain_ids"] = text_array(atoms, n, 1, [](const PDBAtom& x) { return &x.chain_id; });
  d["hetatm"] = hetatm;
  return d;
}

py::dict model_dict(const PDBModel& model) {
  py::list chains;
  INT covered = 0;
  for (INT c = 0; c < model.n_chains; c++) {
    const PDBChain& chain = model.chains[c];
    const INT start = static_cast<INT>(chain.atoms - model.atoms);
    py::dict d = atoms_dict(model, start, chain.n_atoms);
    d["ter_serial"] = chain.id;
    d["ter_residue_no"] = chain.residue_no;
    d["ter_residue_name"] = chars_text(chain.residue_name, 3);
    d["ter_chain_id"] = chars_text(&chain.chain_id, 1);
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
  d["unchained"] = atoms_dict(model, covered, model.n_atoms - covered);
  return d;
}

py::dict read_structure(py::handle path_value) {
  const std::string path = path_argument(path_value);
  check_readable(path);
  StoreGuard store;
  std::string reason;
  if (!load_structure_file(path.c_str(), &store.database, &reason)) throw std::runtime_error(reason);
  const PDBData& data = store.database.data[store.database.n_data - 1];
  size_t id_length = 0;
  while (id_length < 4 && data.PDBid[id_length] != '\0') id_length++;
  py::list models;
  for (INT m = 0; m < data.n_models; m++) models.append(model_dict(data.models[m]));
  py::dict result;
  result["path"] = py::module_::import("os").attr("fspath")(path_value);
  result["pdb_id"] = chars_text(data.PDBid, id_length);
  result["models"] = models;
  return result;
}

// ---------------------------------------------------------------------------
// compare_files
// ---------------------------------------------------------------------------

/// A real argument as a double, refused unless it is a number.
double real_argument(py::handle value, const char* name) {
  if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value)) {
    throw py::type_error(std::string(name) + " must be a number");
  }
  return py::float_(py::reinterpret_borrow<py::object>(value));
}

py::object compare_files(py::handle p, py::handle q, py::handle p_chain, py::handle q_chain, py::handle model,
                         py::handle atom, py::handle k, py::handle max_rmsd_value, py::handle min_region,
                         py::handle choose, py::handle min_domain, py::handle min_rotation, py::handle min_ratio,
                         py::handle significance) {
  CompareRequest request;
  request.p_path = path_argument(p);
  request.q_path = path_argument(q);
  chain_argument(p_chain, "p_chain", &request.p_chain_named, &request.p_chain_id);
  chain_argument(q_chain, "q_chain", &request.q_chain_named, &request.q_chain_id);
  request.model = static_cast<INT>(integer_argument(model, "model", 1, INT_MAX));
  if (!py::isinstance<py::str>(atom)) throw py::type_error("atom must be a string");
  request.atom_name = atom.cast<std::string>();
  if (request.atom_name.empty() || request.atom_name.size() > 4 ||
      request.atom_name.find('\0') != std::string::npos) {
    throw_value_error(format_text("atom name '%s' must have 1 to 4 characters", request.atom_name.c_str()));
  }
  if (!k.is_none()) request.choice.requested_k = integer_argument(k, "k", 0, INT_MAX);
  // As the command: k, max_rmsd and choose='max_rmsd' choose by the old rules, and
  // k goes with neither of the others; without them the domain rule chooses.
  if (!py::isinstance<py::str>(choose)) throw py::type_error("choose must be a string");
  const std::string rule = choose.cast<std::string>();
  if (rule != "auto" && rule != "max_rmsd") throw_value_error("choose must be 'auto' or 'max_rmsd'");
  if (!k.is_none() && (!max_rmsd_value.is_none() || rule != "auto")) {
    throw_value_error("give either k or max_rmsd, not both");
  }
  if (!max_rmsd_value.is_none()) {
    const double max_rmsd = real_argument(max_rmsd_value, "max_rmsd");
    if (!std::isfinite(max_rmsd) || max_rmsd < 0.0 || max_rmsd > FLT_MAX) {
      throw_value_error(format_text("bad RMSD limit %g", max_rmsd));
    }
    request.choice.max_rmsd = max_rmsd;
  }
  request.choice.by_max_rmsd = !max_rmsd_value.is_none() || rule == "max_rmsd";
  request.choice.domains.min_domain = static_cast<INT>(integer_argument(min_domain, "min_domain", 1, INT_MAX));
  request.choice.domains.min_rotation_deg = real_argument(min_rotation, "min_rotation");
  request.choice.domains.min_ratio = real_argument(min_ratio, "min_ratio");
  request.choice.domains.significance = real_argument(significance, "significance");
  // The request's own checks, raised as bad arguments rather than as failures.
  const DomainSettings& domains = request.choice.domains;
  if (!(domains.min_rotation_deg >= 0.0 && domains.min_rotation_deg <= 180.0)) {
    throw_value_error(format_text("bad least rotation %g (0 to 180 degrees)", domains.min_rotation_deg));
  }
  if (!(domains.min_ratio >= 0.0 && std::isfinite(domains.min_ratio))) {
    throw_value_error(format_text("bad least motion ratio %g", domains.min_ratio));
  }
  if (!(domains.significance > 0.0 && domains.significance < 1.0)) {
    throw_value_error(format_text("bad significance level %g (between 0 and 1)", domains.significance));
  }
  request.choice.min_region = static_cast<INT>(integer_argument(min_region, "min_region", 1, INT_MAX));

  check_readable(request.p_path);
  check_readable(request.q_path);
  std::string text;
  std::string reason;
  if (!make_compare_request_json(request, &text, &reason)) throw std::runtime_error(reason);
  return py::module_::import("json").attr("loads")(py::str(text));
}

}  // namespace

}  // namespace hingefit

PYBIND11_MODULE(hingefit, m) {
  using namespace hingefit;
  m.doc() =
      "Multi-hinge RMSD analysis of two protein chains.\n\n"
      "compare() runs the analysis of the hingefit command on two N x 3 arrays paired by\n"
      "position; compare_files() is 'hingefit-tools compare' on two structure files;\n"
      "superpose() gives the optimal rigid motion of one array onto another;\n"
      "read_structure() returns what the structure store holds for a PDB or mmCIF file.\n"
      "Coordinates are computed in single precision, as the commands compute them; the\n"
      "figures are returned widened to double precision, exactly.";
  m.attr("__version__") = HINGEFIT_VERSION;

  m.def("compare", &compare, py::arg("p_coords"), py::arg("q_coords"), py::arg("max_k") = py::none(),
        py::arg("min_region") = 1,
        "compare(p_coords, q_coords, max_k=None, min_region=1) -> dict\n\n"
        "The analysis of the hingefit command on point i of P paired with point i of Q\n"
        "(two N x 3 arrays of any real dtype, N >= 2, converted to float32):\n"
        "  n                 the number of pairs\n"
        "  rmsd              RMSD after the best rigid superposition\n"
        "  rmsdh_one_hinge   the best RMSD with one hinge, and\n"
        "  hinge_position    the 0-based index of the last pair before that hinge\n"
        "  max_k             the largest number of hinges computed: max_k as given\n"
        "                    (default and upper limit: N // min_region - 1)\n"
        "  min_region        every rigid region holds at least this many pairs\n"
        "  rmsdh             RMSDh(k) for k = 0..max_k (float64 array)\n"
        "  regions           the best cut with max_k hinges: 'first' and 'last' (0-based\n"
        "                    pair indices) and 'rmsd' of each region superposed alone.\n"
        "With min_region 1 the figures are those the hingefit command prints (-k max_k).\n"
        "Raises ValueError for arrays of the wrong shape, unequal lengths or values that\n"
        "are not finite.");
  m.def("compare_files", &compare_files, py::arg("p"), py::arg("q"), py::arg("p_chain") = py::none(),
        py::arg("q_chain") = py::none(), py::arg("model") = 1, py::arg("atom") = "CA", py::arg("k") = py::none(),
        py::arg("max_rmsd") = py::none(), py::arg("min_region") = 1, py::arg("choose") = "auto",
        py::arg("min_domain") = 20, py::arg("min_rotation") = 5.0, py::arg("min_ratio") = 1.5,
        py::arg("significance") = 0.01,
        "compare_files(p, q, p_chain=None, q_chain=None, model=1, atom='CA', k=None,\n"
        "              max_rmsd=None, min_region=1, choose='auto', min_domain=20,\n"
        "              min_rotation=5.0, min_ratio=1.5, significance=0.01) -> dict\n\n"
        "'hingefit-tools compare' on two PDB or mmCIF files: one chain of each (the\n"
        "first amino-acid chain, or the one named; \"\" names a blank chain), residues\n"
        "paired by number and insertion code, RMSDh(k) for every k, the rigid regions of\n"
        "the chosen k grouped into domains with their screw motions, and the hinges.\n"
        "k is k as given; else, with max_rmsd or choose='max_rmsd', the smallest k with\n"
        "RMSDh(k) <= max_rmsd (default 1.0); else the domain rule of --choose auto with\n"
        "min_domain, min_rotation, min_ratio and significance. Returns the document that\n"
        "'compare --json' writes (schema/compare.schema.json) as a dict: 'domains' and\n"
        "'hinges' among its keys. k excludes max_rmsd and choose='max_rmsd', as -k does.\n"
        "Raises OSError when a file cannot be opened, RuntimeError with the command's\n"
        "message when it cannot be compared, ValueError for bad arguments.");
  m.def("superpose", &superpose, py::arg("p_coords"), py::arg("q_coords"),
        "superpose(p_coords, q_coords) -> dict\n\n"
        "The optimal rigid superposition of Q onto P (two N x 3 arrays paired by position,\n"
        "converted to float32), from the library's pair statistics: 'rmsd', 'rotation'\n"
        "(3 x 3) and 'shift' (3), such that rotation @ (q + shift) lands each point q of Q\n"
        "on its partner in P:  moved = (q_coords + shift) @ rotation.T");
  m.def("read_structure", &read_structure, py::arg("path"),
        "read_structure(path) -> dict\n\n"
        "Reads a PDB (or mmCIF) file as the structure store holds it:\n"
        "  {'path', 'pdb_id', 'models': [{'id', 'chains': [chain, ...], 'unchained': atoms}]}\n"
        "Each chain (atoms between TER records) and 'unchained' (atoms behind the last\n"
        "chain) holds per-atom arrays: 'coordinates' (N x 3 float32), 'serials',\n"
        "'names' (four columns as written, ' CA '), 'residue_names', 'residue_numbers',\n"
        "'insertion_codes', 'altlocs', 'chain_ids' (blanks kept) and 'hetatm'; a chain\n"
        "also has its TER record's fields ('ter_serial', 'ter_residue_no',\n"
        "'ter_residue_name', 'ter_chain_id', 'ter_insertion_code', 'with_ter') and\n"
        "'chain_type' (0 amino acid, 1 nucleic acid, 2 neither). A model's 'id' is its\n"
        "MODEL serial, -1 without a MODEL record; -1 also stands for blank numbers.\n"
        "Raises OSError when the file cannot be opened, RuntimeError when it cannot be read.");
}
