// compare: the result as a self-contained HTML page that any browser opens without
// a network: the document embedded as JSON, its tables, the RMSDh(k) curve drawn by
// a few lines of script, and the built-in 3D viewer fed with P, Q's regions carried
// onto P by their motions, and a morph from P to Q.
//
// Everything the page shows is computed here from the document and the paired
// atoms; the script only draws it. A Content-Security-Policy forbids the page any
// request, so that a viewer or browser feature that would reach out fails loudly
// instead of leaking the structures.
#include "compare/compare_html.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <cstdint>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "compare/compare.h"
#include "compare/html_viewer.h"

namespace hingefit {

namespace {

using Vec3 = std::array<double, 3>;

constexpr int kMorphFrames = 11;  ///< P, nine steps between, Q

// ---------------------------------------------------------------------------
// The page's own json tree
// ---------------------------------------------------------------------------

/// A json value as the page reads the document and writes the view's data. Not
/// nlohmann's tree on purpose: nlohmann takes a full container apart through a
/// working list it allocates in its destructor, and when memory runs out while a
/// tree is unwound (a parse or a page cut short by a failed allocation) that
/// allocation fails inside a destructor and ends the process. This tree is plain
/// standard containers, whose destruction never allocates. nlohmann still reads
/// the text (through its event interface, which builds no tree) and formats each
/// single value, so that numbers and strings read and print as the JSON output's.
struct PageJson {
  enum class Kind { kNull, kBoolean, kInteger, kUnsigned, kReal, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double real = 0.0;
  std::string text;
  std::vector<std::string> keys;  ///< an object's member names, in order
  std::vector<PageJson> items;    ///< an array's items, or an object's values beside keys

  PageJson() = default;
  PageJson(double x) : kind(Kind::kReal), real(x) {}
  PageJson(int x) : kind(Kind::kInteger), integer(x) {}
  PageJson(size_t x) : kind(Kind::kUnsigned), unsigned_integer(x) {}
  PageJson(std::string s) : kind(Kind::kString), text(std::move(s)) {}
  PageJson(const char* s) : kind(Kind::kString), text(s) {}

  static PageJson array() {
    PageJson out;
    out.kind = Kind::kArray;
    return out;
  }
  static PageJson object() {
    PageJson out;
    out.kind = Kind::kObject;
    return out;
  }

  bool is_null() const { return kind == Kind::kNull; }
  bool is_boolean() const { return kind == Kind::kBoolean; }
  bool is_string() const { return kind == Kind::kString; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_object() const { return kind == Kind::kObject; }
  bool is_number_unsigned() const { return kind == Kind::kUnsigned; }
  bool is_number_integer() const { return kind == Kind::kInteger || kind == Kind::kUnsigned; }
  bool is_number() const { return is_number_integer() || kind == Kind::kReal; }

  size_t size() const { return is_array() || is_object() ? items.size() : is_null() ? 0 : 1; }
  bool empty() const { return size() == 0; }
  std::vector<PageJson>::const_iterator begin() const { return items.begin(); }
  std::vector<PageJson>::const_iterator end() const { return items.end(); }

  bool contains(const std::string& key) const { return contains(key.c_str()); }
  const PageJson& at(const std::string& key) const { return at(key.c_str()); }
  const PageJson& operator[](const std::string& key) const { return at(key.c_str()); }
  bool contains(const char* key) const {
    return is_object() && std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  const PageJson& at(const char* key) const {
    if (!is_object()) throw std::runtime_error(std::string("no member '") + key + "' in what is no object");
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) throw std::runtime_error(std::string("the document has no '") + key + "'");
    return items[static_cast<size_t>(it - keys.begin())];
  }
  const PageJson& at(size_t i) const {
    if (!is_array() || i >= items.size()) throw std::runtime_error("an item past the end of a list");
    return items[i];
  }
  const PageJson& operator[](const char* key) const { return at(key); }
  const PageJson& operator[](size_t i) const { return at(i); }

  void push_back(PageJson value) { items.push_back(std::move(value)); }
  /// An object's member, added at its end (the page never sets one twice).
  void set(const char* key, PageJson value) {
    keys.emplace_back(key);
    items.push_back(std::move(value));
  }

  template <typename T>
  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!is_string()) throw std::runtime_error("a text is not a string");
      return text;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!is_boolean()) throw std::runtime_error("a yes or no is not a boolean");
      return boolean;
    } else {
      switch (kind) {
        case Kind::kInteger: return static_cast<T>(integer);
        case Kind::kUnsigned: return static_cast<T>(unsigned_integer);
        case Kind::kReal: return static_cast<T>(real);
        default: throw std::runtime_error("a figure is not a number");
      }
    }
  }
};

/// One scalar as nlohmann writes it; a scalar's tree holds no container, so its
/// destruction allocates nothing.
template <typename T>
std::string nlohmann_scalar_text(const T& value) {
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// The value as compact json text, laid out as nlohmann's dump(-1) lays it out.
void append_compact(const PageJson& value, std::string* p_text) {
  switch (value.kind) {
    case PageJson::Kind::kNull: *p_text += "null"; return;
    case PageJson::Kind::kBoolean: *p_text += value.boolean ? "true" : "false"; return;
    case PageJson::Kind::kInteger: *p_text += std::to_string(value.integer); return;
    case PageJson::Kind::kUnsigned: *p_text += std::to_string(value.unsigned_integer); return;
    case PageJson::Kind::kReal: *p_text += nlohmann_scalar_text(value.real); return;
    case PageJson::Kind::kString: *p_text += nlohmann_scalar_text(value.text); return;
    case PageJson::Kind::kArray:
    case PageJson::Kind::kObject: break;
  }
  const BOOL object = value.is_object();
  *p_text += object ? '{' : '[';
  for (size_t i = 0; i < value.items.size(); i++) {
    if (i > 0) *p_text += ',';
    if (object) *p_text += nlohmann_scalar_text(value.keys[i]) + ':';
    append_compact(value.items[i], p_text);
  }
  *p_text += object ? '}' : ']';
}

/// Builds a PageJson from nlohmann's parse events. Containers being filled wait on
/// a stack of their own, so that no pointer into a growing list is kept.
struct PageJsonBuilder {
  /// Deeper than any document of this program; a bound keeps the recursion of the
  /// tree's destruction and of the page's readers short.
  static constexpr size_t kMaxDepth = 64;
  std::vector<PageJson> open;
  PageJson root;

  bool add(PageJson value) {
    if (open.empty()) {
      root = std::move(value);
    } else {
      open.back().items.push_back(std::move(value));
    }
    return true;
  }
  bool start(PageJson container) {
    if (open.size() >= kMaxDepth) return false;
    open.push_back(std::move(container));
    return true;
  }
  bool finish() {
    PageJson done = std::move(open.back());
    open.pop_back();
    return add(std::move(done));
  }

  bool null() { return add(PageJson()); }
  bool boolean(bool x) {
    PageJson value;
    value.kind = PageJson::Kind::kBoolean;
    value.boolean = x;
    return add(std::move(value));
  }
  bool number_integer(nlohmann::json::number_integer_t x) {
    PageJson value;
    value.kind = PageJson::Kind::kInteger;
    value.integer = x;
    return add(std::move(value));
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t x) {
    PageJson value;
    value.kind = PageJson::Kind::kUnsigned;
    value.unsigned_integer = x;
    return add(std::move(value));
  }
  bool number_float(nlohmann::json::number_float_t x, const nlohmann::json::string_t&) { return add(PageJson(x)); }
  bool string(nlohmann::json::string_t& s) { return add(PageJson(std::move(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(size_t) { return start(PageJson::object()); }
  bool key(nlohmann::json::string_t& s) {
    open.back().keys.push_back(std::move(s));
    return true;
  }
  bool end_object() { return finish(); }
  bool start_array(size_t) { return start(PageJson::array()); }
  bool end_array() { return finish(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

/// The document's text as a tree; throws when it is no json (or nests too deep).
PageJson read_page_json(const std::string& text) {
  PageJsonBuilder builder;
  if (!nlohmann::json::sax_parse(text, &builder) || !builder.open.empty()) {
    throw std::runtime_error("the document is not readable json");
  }
  return std::move(builder.root);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

/// JSON text that can stand inside a <script> element: '<' occurs only inside JSON
/// strings, where "\u003c" reads back as the same character, so no "</script" or
/// "<!--" can end or change the element.
std::string script_json(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

std::string fmt(const char* format, double x) {
  char text[64];
  std::snprintf(text, sizeof text, format, x);
  return text;
}

/// Lengths as the text report prints them, so that the page reads the same figures.
std::string length_text(const PageJson& x) { return fmt("%f", x.get<double>()); }

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string side_caption(const PageJson& side) {
  std::string text = base_name(side.at("path").get<std::string>());
  const std::string chain = side.at("chain_id").get<std::string>();
  if (!chain.empty()) text += " chain " + chain;
  const int model = side.at("model").get<int>();
  if (model != 1) text += " model " + std::to_string(model);
  return text;
}

std::string hex_colour(const double* rgb, double lighten) {
  char text[8];
  int c[3];
  for (int i = 0; i < 3; i++) c[i] = static_cast<int>(std::lround((lighten + (1.0 - lighten) * rgb[i]) * 255.0));
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

/// A scalar or array of the document as table text: numbers with the report's six
/// decimals (integers as they are), arrays joined by ", ".
std::string value_text(const PageJson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number_unsigned()) return std::to_string(value.unsigned_integer);
  if (value.is_number_integer()) return std::to_string(value.integer);
  if (value.is_number()) return length_text(value);
  if (value.is_null()) return "";
  if (value.is_array()) {
    std::string text;
    for (size_t i = 0; i < value.size(); i++) text += (i > 0 ? ", " : "") + value_text(value[i]);
    return text;
  }
  std::string text;
  for (size_t i = 0; i < value.items.size(); i++) {
    if (!text.empty()) text += "; ";
    text += value.keys[i] + " " + value_text(value.items[i]);
  }
  return text;
}

// ---------------------------------------------------------------------------
// The geometry the 3D view needs
// ---------------------------------------------------------------------------

struct Motion {
  double rotation[3][3];
  double shift[3];
};

Motion read_motion(const PageJson& region) {
  Motion m;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) m.rotation[i][j] = region.at("rotation").at(i).at(j).get<double>();
    m.shift[i] = region.at("shift").at(i).get<double>();
  }
  return m;
}

/// new = rotation (q + shift), the document's motion of a region of Q onto P.
Vec3 apply_motion(const Motion& m, const double* q) {
  const double v[3] = {q[0] + m.shift[0], q[1] + m.shift[1], q[2] + m.shift[2]};
  Vec3 out;
  for (int i = 0; i < 3; i++) out[i] = m.rotation[i][0] * v[0] + m.rotation[i][1] * v[1] + m.rotation[i][2] * v[2];
  return out;
}

/// Coordinates to a thousandth of an angstrom, as a PDB file holds them: the page
/// stays small and shows nothing finer than the files had.
PageJson point_json(const double* x) {
  PageJson out = PageJson::array();
  for (int i = 0; i < 3; i++) out.push_back(std::round(x[i] * 1000.0) / 1000.0);
  return out;
}

/// Splits "A:52A-60" (or "52A-60" for a blank chain) into the labels of its first
/// and last residues, "A52A" and "A60". FALSE when it is no range.
BOOL split_range_label(const std::string& range, std::string* p_first, std::string* p_last) {
  std::string chain;
  std::string numbers = range;
  const size_t colon = range.find(':');
  if (colon != std::string::npos) {
    chain = range.substr(0, colon);
    numbers = range.substr(colon + 1);
  }
  // The separator is the first '-' after the first number's own sign.
  const size_t dash = numbers.find('-', 1);
  if (numbers.empty() || dash == std::string::npos || dash + 1 >= numbers.size()) return FALSE;
  *p_first = chain + numbers.substr(0, dash);
  *p_last = chain + numbers.substr(dash + 1);
  return TRUE;
}

/// The pair positions that a domain's residue ranges cover.
std::vector<size_t> domain_positions(const PageJson& domain, const std::vector<HtmlPair>& pairs) {
  std::vector<size_t> out;
  if (!domain.contains("residues") || !domain["residues"].is_array()) return out;
  for (const PageJson& range : domain["residues"]) {
    if (!range.is_string()) continue;
    std::string first, last;
    if (!split_range_label(range.get<std::string>(), &first, &last)) {
      first = last = range.get<std::string>();
    }
    size_t t = 0;
    while (t < pairs.size() && pairs[t].label != first) t++;
    for (; t < pairs.size(); t++) {
      out.push_back(t);
      if (pairs[t].label == last) break;
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

/// The residue labels a hinge names, wherever in the hinge record they stand.
void collect_labels(const PageJson& value, std::vector<std::string>* p_labels) {
  if (value.is_string()) {
    p_labels->push_back(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    for (const PageJson& item : value) collect_labels(item, p_labels);
  }
}

struct ViewGroups {
  std::vector<int> group;          ///< of each pair: its domain, or its region
  std::vector<std::string> names;  ///< legend text of each group
  BOOL last_unassigned = FALSE;    ///< the last group holds the pairs that no domain names
  std::vector<size_t> hinges;      ///< pair positions marked as hinge residues
  size_t reference_region = 0;     ///< whose motion carries Q as a whole onto P for the morph
  std::string reference_caption;
};

/// Groups pairs by domain when the document has domains and by region otherwise,
/// picks the hinge residues and the region whose motion the morph uses.
void make_view_groups(const PageJson& document, const std::vector<HtmlPair>& pairs, const std::vector<int>& region_of,
                      ViewGroups* g) {
  const PageJson& regions = document.at("regions");
  const size_t n = pairs.size();
  std::vector<size_t> region_size(regions.size(), 0);
  for (int r : region_of) region_size[static_cast<size_t>(r)]++;
  // Without domains the largest region stands in for the reference domain.
  g->reference_region =
      static_cast<size_t>(std::max_element(region_size.begin(), region_size.end()) - region_size.begin());
  g->group = region_of;
  for (size_t r = 0; r < regions.size(); r++) {
    g->names.push_back("region " + std::to_string(r + 1) + ": " +
                       regions[r].at("p_residues").at("label").get<std::string>());
  }
  const BOOL has_domains =
      document.contains("domains") && document["domains"].is_array() && !document["domains"].empty();
  if (has_domains) {
    const PageJson& domains = document["domains"];
    std::vector<int> group(n, -1);
    g->names.clear();
    for (size_t d = 0; d < domains.size(); d++) {
      const PageJson& domain = domains[d];
      const BOOL reference =
          domain.contains("reference") && domain["reference"].is_boolean() && domain["reference"].get<bool>();
      const std::vector<size_t> covered = domain_positions(domain, pairs);
      for (size_t t : covered) group[t] = static_cast<int>(d);
      g->names.push_back("domain " + std::to_string(d + 1) + (reference ? " (reference)" : ""));
      if (reference && !covered.empty()) {
        // The region holding most of the reference domain carries Q onto P.
        std::vector<size_t> count(regions.size(), 0);
        for (size_t t : covered) count[static_cast<size_t>(region_of[t])]++;
        g->reference_region = static_cast<size_t>(std::max_element(count.begin(), count.end()) - count.begin());
      }
    }
    // Pairs that no domain names keep a group of their own, shown as such.
    const int unassigned = static_cast<int>(domains.size());
    BOOL any_unassigned = FALSE;
    for (size_t t = 0; t < n; t++) {
      if (group[t] < 0) {
        group[t] = unassigned;
        any_unassigned = TRUE;
      }
    }
    if (any_unassigned) g->names.push_back("in no domain");
    g->last_unassigned = any_unassigned;
    g->group = group;
  }
  g->reference_caption = "region " + std::to_string(g->reference_region + 1) + " (" +
                         regions[g->reference_region].at("p_residues").at("label").get<std::string>() + ")";

  if (document.contains("hinges") && document["hinges"].is_array()) {
    std::vector<std::string> labels;
    collect_labels(document["hinges"], &labels);
    for (size_t t = 0; t < n; t++) {
      for (const std::string& label : labels) {
        std::string first, last;
        if (label == pairs[t].label) {
          g->hinges.push_back(t);
          break;
        }
        if (split_range_label(label, &first, &last) && first == pairs[t].label) {
          for (size_t u = t; u < n; u++) {
            g->hinges.push_back(u);
            if (pairs[u].label == last) break;
          }
          break;
        }
      }
    }
    std::sort(g->hinges.begin(), g->hinges.end());
    g->hinges.erase(std::unique(g->hinges.begin(), g->hinges.end()), g->hinges.end());
  } else {
    // Until hinges are named, the residues on both sides of each cut are the hinges.
    for (size_t r = 0; r + 1 < regions.size(); r++) {
      const size_t last = regions[r].at("positions").at("last").get<size_t>() - 1;
      g->hinges.push_back(last);
      g->hinges.push_back(last + 1);
    }
  }
}

/// A screw axis as an arrow through the domain: its point and unit direction from
/// the document, its length the domain's extent along the axis in P, a little more.
BOOL make_axis(const PageJson& domain, const std::vector<HtmlPair>& pairs, PageJson* p_axis) {
  if (!domain.contains("screw_axis") || !domain["screw_axis"].is_object()) return FALSE;
  const PageJson& axis = domain["screw_axis"];
  if (!axis.contains("direction") || !axis.contains("point") || !axis["direction"].is_array() ||
      !axis["point"].is_array() || axis["direction"].size() != 3 || axis["point"].size() != 3) {
    return FALSE;
  }
  double u[3], c[3];
  for (int i = 0; i < 3; i++) {
    u[i] = axis["direction"][i].get<double>();
    c[i] = axis["point"][i].get<double>();
  }
  const double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(norm > 0.0)) return FALSE;
  for (double& x : u) x /= norm;
  double low = -15.0, high = 15.0;
  const std::vector<size_t> covered = domain_positions(domain, pairs);
  if (!covered.empty()) {
    low = 1e300;
    high = -1e300;
    for (size_t t : covered) {
      const double s = (pairs[t].p[0] - c[0]) * u[0] + (pairs[t].p[1] - c[1]) * u[1] + (pairs[t].p[2] - c[2]) * u[2];
      low = std::min(low, s);
      high = std::max(high, s);
    }
    low -= 5.0;
    high += 5.0;
  }
  const double start[3] = {c[0] + low * u[0], c[1] + low * u[1], c[2] + low * u[2]};
  const double end[3] = {c[0] + high * u[0], c[1] + high * u[1], c[2] + high * u[2]};
  *p_axis = PageJson::object();
  p_axis->set("start", point_json(start));
  p_axis->set("end", point_json(end));
  return TRUE;
}

/// The view's data: coordinates of P, of Q's regions each carried onto P, and of Q
/// carried whole by the reference region's motion; groups, colours, hinges, axes.
PageJson make_view_json(const PageJson& document, const std::vector<HtmlPair>& pairs) {
  const PageJson& regions = document.at("regions");
  const size_t n = pairs.size();
  std::vector<int> region_of(n, -1);
  std::vector<Motion> motions;
  for (size_t r = 0; r < regions.size(); r++) {
    motions.push_back(read_motion(regions[r]));
    const size_t first = regions[r].at("positions").at("first").get<size_t>();
    const size_t last = regions[r].at("positions").at("last").get<size_t>();
    if (first < 1 || last < first || last > n) throw std::runtime_error("a region lies outside the pairs");
    for (size_t t = first - 1; t < last; t++) region_of[t] = static_cast<int>(r);
  }
  for (int r : region_of) {
    if (r < 0) throw std::runtime_error("the regions leave pairs out");
  }
  ViewGroups groups;
  make_view_groups(document, pairs, region_of, &groups);

  PageJson p = PageJson::array(), q_fitted = PageJson::array(), q_motion = PageJson::array();
  PageJson labels = PageJson::array(), q_labels = PageJson::array(), names = PageJson::array(), segments = PageJson::array();
  int segment = 0;
  for (size_t t = 0; t < n; t++) {
    const HtmlPair& pair = pairs[t];
    // A new segment where P's chain has a gap, so that the trace does not bridge it.
    if (t > 0) {
      const double d[3] = {pair.p[0] - pairs[t - 1].p[0], pair.p[1] - pairs[t - 1].p[1], pair.p[2] - pairs[t - 1].p[2]};
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 4.3 * 4.3) segment++;
    }
    p.push_back(point_json(pair.p));
    const Vec3 fitted = apply_motion(motions[static_cast<size_t>(region_of[t])], pair.q);
    q_fitted.push_back(point_json(fitted.data()));
    const Vec3 whole = apply_motion(motions[groups.reference_region], pair.q);
    q_motion.push_back(point_json(whole.data()));
    labels.push_back(pair.label);
    q_labels.push_back(pair.q_label);
    names.push_back(pair.residue_name);
    segments.push_back(segment);
  }
  PageJson colours = PageJson::array(), light = PageJson::array(), group_names = PageJson::array();
  for (size_t k = 0; k < groups.names.size(); k++) {
    const BOOL unassigned = groups.last_unassigned && k + 1 == groups.names.size();
    static constexpr double kGrey[3] = {0.6, 0.6, 0.6};
    const double* rgb = unassigned ? kGrey : compare_region_colour(k);
    colours.push_back(hex_colour(rgb, 0.0));
    light.push_back(hex_colour(rgb, 0.5));
    group_names.push_back(groups.names[k]);
  }
  PageJson axes = PageJson::array();
  if (document.contains("domains") && document["domains"].is_array()) {
    for (size_t d = 0; d < document["domains"].size(); d++) {
      PageJson axis;
      if (make_axis(document["domains"][d], pairs, &axis)) {
        axis.set("colour", colours[d]);
        axis.set("domain", d + 1);
        axes.push_back(axis);
      }
    }
  }
  PageJson region_json = PageJson::array();
  for (int r : region_of) region_json.push_back(r);
  PageJson group_json = PageJson::array();
  for (int k : groups.group) group_json.push_back(k);
  PageJson hinge_json = PageJson::array();
  for (size_t t : groups.hinges) hinge_json.push_back(t);
  PageJson view = PageJson::object();
  view.set("p", std::move(p));
  view.set("q_fitted", std::move(q_fitted));
  view.set("q_motion", std::move(q_motion));
  view.set("frames", kMorphFrames);
  view.set("labels", std::move(labels));
  view.set("q_labels", std::move(q_labels));
  view.set("residue_names", std::move(names));
  view.set("segment", std::move(segments));
  view.set("region", std::move(region_json));
  view.set("group", std::move(group_json));
  view.set("group_names", std::move(group_names));
  view.set("colours", std::move(colours));
  view.set("light", std::move(light));
  view.set("hinges", std::move(hinge_json));
  view.set("axes", std::move(axes));
  view.set("reference", groups.reference_caption);
  return view;
}

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

std::string cell(const std::string& text, const char* cls = nullptr) {
  return cls == nullptr ? "<td>" + escape_markup_text(text) + "</td>"
                        : std::string("<td class=\"") + cls + "\">" + escape_markup_text(text) + "</td>";
}

std::string header_row(const std::vector<std::string>& names) {
  std::string s = "<tr>";
  for (const std::string& name : names) s += "<th>" + escape_markup_text(name) + "</th>";
  return s + "</tr>\n";
}

std::string swatch(const std::string& colour) {
  return "<span class=\"swatch\" style=\"background:" + colour + "\"></span>";
}

std::string regions_table(const PageJson& document, const PageJson& view) {
  const PageJson& regions = document.at("regions");
  const BOOL by_region =
      !(document.contains("domains") && document["domains"].is_array() && !document["domains"].empty());
  std::vector<std::string> columns = {"region",    "residues in P", "residues in Q",
                                      "positions", "pairs",         "RMSD (\xc3\x85)"};
  // With domains, each region's row says which domain its first pair belongs to.
  if (!by_region) columns.push_back("domain");
  std::string s = "<table class=\"regions\">\n<thead>" + header_row(columns) + "</thead>\n<tbody>\n";
  for (size_t r = 0; r < regions.size(); r++) {
    const PageJson& region = regions[r];
    const int first = region.at("positions").at("first").get<int>();
    const std::string positions =
        std::to_string(first) + "-" + std::to_string(region.at("positions").at("last").get<int>());
    s += "<tr><td class=\"region\">" +
         (by_region ? swatch(view.at("colours").at(r).get<std::string>()) : std::string()) +
         std::to_string(region.at("region").get<int>()) + "</td>" +
         cell(region.at("p_residues").at("label").get<std::string>(), "p-residues") +
         cell(region.at("q_residues").at("label").get<std::string>(), "q-residues") + cell(positions, "positions") +
         cell(std::to_string(region.at("n_pairs").get<int>()), "pairs") + cell(length_text(region.at("rmsd")), "rmsd");
    if (!by_region) {
      const size_t group = view.at("group").at(static_cast<size_t>(first - 1)).get<size_t>();
      s += "<td class=\"domain\">" + swatch(view.at("colours").at(group).get<std::string>()) +
           escape_markup_text(view.at("group_names").at(group).get<std::string>()) + "</td>";
    }
    s += "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string domains_table(const PageJson& document, const PageJson& view) {
  std::string s = "<table class=\"domains\">\n<thead>" +
                  header_row({"domain", "residues in P", "residues", "reference", "rotation (\xc2\xb0)",
                              "screw axis direction", "point on the axis", "translation (\xc3\x85)"}) +
                  "</thead>\n<tbody>\n";
  const PageJson& domains = document["domains"];
  for (size_t d = 0; d < domains.size(); d++) {
    const PageJson& domain = domains[d];
    auto field = [&](const char* key) { return domain.contains(key) ? value_text(domain[key]) : std::string(); };
    auto axis_field = [&](const char* key) {
      return domain.contains("screw_axis") && domain["screw_axis"].is_object() && domain["screw_axis"].contains(key)
                 ? value_text(domain["screw_axis"][key])
                 : std::string();
    };
    s += "<tr><td class=\"domain\">" + swatch(view.at("colours").at(d).get<std::string>()) +
         escape_markup_text(domain.contains("domain") ? value_text(domain["domain"]) : std::to_string(d + 1)) +
         "</td>" + cell(field("residues"), "residues") + cell(field("n_residues"), "n-residues") +
         cell(field("reference"), "reference") + cell(field("rotation_deg"), "rotation") +
         cell(axis_field("direction"), "direction") + cell(axis_field("point"), "point") +
         cell(axis_field("translation"), "translation") + "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

/// Hinges as their records hold them: one column per field of the first hinge.
std::string hinges_table(const PageJson& hinges) {
  std::vector<std::string> keys;
  for (const PageJson& hinge : hinges) {
    if (!hinge.is_object()) continue;
    for (const std::string& key : hinge.keys) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  std::vector<std::string> columns = {"hinge"};
  for (const std::string& key : keys) {
    std::string name = key;
    std::replace(name.begin(), name.end(), '_', ' ');
    columns.push_back(name);
  }
  std::string s = "<table class=\"hinges\">\n<thead>" + header_row(columns) + "</thead>\n<tbody>\n";
  for (size_t h = 0; h < hinges.size(); h++) {
    s += "<tr>" + cell(std::to_string(h + 1));
    for (const std::string& key : keys) {
      s += cell(hinges[h].is_object() && hinges[h].contains(key) ? value_text(hinges[h][key]) : std::string());
    }
    s += "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string pairing_table(const PageJson& document) {
  const PageJson& pairing = document.at("pairing");
  auto row = [](const std::string& name, const std::string& value, const char* cls) {
    return "<tr><th>" + escape_markup_text(name) + "</th>" + cell(value, cls) + "</tr>\n";
  };
  auto left_out = [](const PageJson& side) {
    const std::string ranges = side.at("ranges").get<std::string>();
    return std::to_string(side.at("count").get<int>()) + (ranges.empty() ? "" : ": " + ranges);
  };
  std::string mismatches;
  for (const PageJson& m : pairing.at("name_mismatches")) {
    if (!mismatches.empty()) mismatches += ", ";
    mismatches += m.at("p").at("label").get<std::string>() + " " + m.at("p").at("residue_name").get<std::string>() +
                  "/" + m.at("q").at("residue_name").get<std::string>();
  }
  std::string s = "<table class=\"pairing\">\n";
  s += row("P", side_caption(document.at("inputs").at("P")), "p-side");
  s += row("Q", side_caption(document.at("inputs").at("Q")), "q-side");
  s += row("paired residues", std::to_string(pairing.at("n_paired").get<int>()), "n-paired");
  s += row("P only", left_out(pairing.at("p_only")), "p-only");
  s += row("Q only", left_out(pairing.at("q_only")), "q-only");
  s += row("order breaks", std::to_string(pairing.at("order_breaks").get<int>()), "order-breaks");
  s += row("residue names differ", mismatches.empty() ? "none" : mismatches, "mismatches");
  s += row("RMSD of all pairs (\xc3\x85)", length_text(document.at("rmsd")), "rmsd");
  return s + "</table>\n";
}

std::string rmsdh_table(const PageJson& document) {
  const PageJson& rmsdh = document.at("rmsdh");
  const int chosen = document.at("choice").at("k").get<int>();
  std::string s = "<table class=\"rmsdh\">\n<thead>" + header_row({"k", "RMSDh(k) (\xc3\x85)"}) + "</thead>\n<tbody>\n";
  for (size_t k = 0; k < rmsdh.size(); k++) {
    s += std::string(static_cast<int>(k) == chosen ? "<tr class=\"chosen\">" : "<tr>") + cell(std::to_string(k)) +
         cell(length_text(rmsdh[k])) + "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

/// One pair's section: summary, the 3D view and the curve, the tables, and the
/// data the script draws from.
std::string pair_section(const std::string& document_text, const PageJson& document, const std::vector<HtmlPair>& pairs,
                         const std::string& id) {
  if (document.at("pairing").at("n_paired").get<size_t>() != pairs.size()) {
    throw std::runtime_error("the paired residues do not match the document");
  }
  const PageJson view = make_view_json(document, pairs);
  const PageJson& choice = document.at("choice");
  const int k = choice.at("k").get<int>();
  std::string s;
  s += "<section class=\"pair\" id=\"" + id + "\">\n";
  s += "<h2>" + escape_markup_text(side_caption(document.at("inputs").at("P"))) +
       " <span class=\"vs\">against</span> " + escape_markup_text(side_caption(document.at("inputs").at("Q"))) +
       "</h2>\n";
  s += "<p class=\"summary\">" + std::to_string(document.at("pairing").at("n_paired").get<int>()) +
       " paired residues, RMSD " + length_text(document.at("rmsd")) + " \xc3\x85. <b>Chosen k = " + std::to_string(k) +
       "</b>: " + escape_markup_text(choice.at("reason").get<std::string>()) + ". RMSDh(" + std::to_string(k) +
       ") = " + length_text(choice.at("rmsdh")) + " \xc3\x85.</p>\n";
  s += "<div class=\"figures\">\n";
  s += "<figure class=\"view\">\n<div class=\"viewer\"></div>\n";
  s += "<div class=\"controls\">\n";
  s += "<label><input type=\"radio\" name=\"" + id +
       "-mode\" value=\"fit\" checked> P with Q's regions fitted</label>\n";
  s += "<label><input type=\"radio\" name=\"" + id + "-mode\" value=\"motion\"> motion from P to Q</label>\n";
  s += "<input type=\"range\" class=\"morph\" min=\"0\" max=\"" + std::to_string(kMorphFrames - 1) +
       "\" value=\"0\" disabled aria-label=\"from P to Q\">\n";
  s += "<button type=\"button\" class=\"play\" disabled>play</button>\n";
  s += "<span class=\"pointed\"></span>\n</div>\n";
  s +=
      "<figcaption><span class=\"legend\"></span><br>Light: P. Full colour: each region of Q carried onto P by its own "
      "motion. Motion: Q carried as a whole by the motion of " +
      escape_markup_text(view.at("reference").get<std::string>()) +
      ", morphed from P. Black spheres: hinge residues. Drag to rotate, scroll to zoom.</figcaption>\n";
  s += "</figure>\n";
  s += "<figure class=\"curve-figure\">\n<div class=\"curve\"></div>\n<div class=\"readout\">&nbsp;</div>\n";
  s += "<figcaption>RMSDh(k) against the number of hinges k; the red ring is the chosen k. Point at the curve for "
       "its values.</figcaption>\n</figure>\n";
  s += "</div>\n";
  s += "<h3>Rigid regions</h3>\n" + regions_table(document, view);
  if (document.contains("domains") && document["domains"].is_array() && !document["domains"].empty()) {
    s += "<h3>Domains</h3>\n" + domains_table(document, view);
  }
  if (document.contains("hinges") && document["hinges"].is_array() && !document["hinges"].empty()) {
    s += "<h3>Hinges</h3>\n" + hinges_table(document["hinges"]);
  }
  s += "<h3>Pairing</h3>\n" + pairing_table(document);
  s += "<details class=\"all-k\"><summary>RMSDh(k) for every k</summary>\n" + rmsdh_table(document) + "</details>\n";
  // The document as --json writes it; the view's data, for the script alone, compact.
  const size_t length = document_text.size() - (!document_text.empty() && document_text.back() == '\n' ? 1 : 0);
  s += "<script type=\"application/json\" class=\"hingefit-result\">\n" + script_json(document_text.substr(0, length)) +
       "\n</script>\n";
  std::string view_text;
  append_compact(view, &view_text);
  s += "<script type=\"application/json\" class=\"hingefit-view\">" + script_json(view_text) + "</script>\n";
  s += "</section>\n";
  return s;
}

// ---------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------

constexpr const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.2em; } h3 { font-size: 1.05em; margin-top: 1.4em; }
.vs { font-weight: normal; color: #666; }
.figures { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
figure { margin: 0; }
/* An outline rather than a border: the viewer's canvas covers its whole box. */
.viewer { width: 640px; height: 480px; position: relative; outline: 1px solid #ccc; }
.controls { margin: 0.4em 0; display: flex; gap: 1em; align-items: center; flex-wrap: wrap; }
figcaption { font-size: 0.85em; color: #555; max-width: 640px; }
.curve svg { border: 1px solid #ccc; background: #fff; }
.readout, .pointed { font-family: monospace; min-height: 1.3em; margin-top: 0.3em; }
table { border-collapse: collapse; margin: 0.4em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.15em 0.6em; text-align: left; }
thead th { background: #f0f0f0; }
table.index thead th { cursor: pointer; user-select: none; }
table.index thead th[data-order="1"]::after { content: " \25b2"; }
table.index thead th[data-order="-1"]::after { content: " \25bc"; }
td.failed { color: #b00; }
tr.chosen { background: #fde0e0; }
.swatch { display: inline-block; width: 0.9em; height: 0.9em; margin-right: 0.4em; vertical-align: -0.1em; }
.legend .item { white-space: nowrap; margin-right: 0.9em; }
details.pair-entry { margin: 0.8em 0; border-top: 1px solid #ddd; padding-top: 0.4em; }
details.pair-entry > summary { cursor: pointer; font-weight: bold; }
.licences pre { font-size: 0.75em; white-space: pre-wrap; }
)css";

/// What the page's own script does: the curve with its hover readout, and the 3D
/// view fed from the section's data. Drawing is the viewer's; nothing here computes.
constexpr const char* kScript = R"js(
"use strict";
(function () {
  const W = 520, H = 330, L = 56, R = 505, T = 20, B = 280;
  const ns = s => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");

  function drawCurve(section, doc) {
    const box = section.querySelector(".curve"), readout = section.querySelector(".readout");
    const y = doc.rmsdh, chosen = doc.choice.k;
    // As in the SVG plot: the bend sits at small k, so the axis ends a little past the chosen k.
    const shown = Math.min(doc.max_k, Math.max(30, 2 * chosen + 10));
    const limited = doc.choice.rule === "max_rmsd" || doc.choice.rule === "max_rmsd_unreached";
    let top = 0;
    for (let k = 0; k <= shown; k++) top = Math.max(top, y[k]);
    if (limited) top = Math.max(top, doc.options.max_rmsd);
    if (!(top > 0)) top = 1;
    // Ticks at 1, 2 or 5 times a power of ten, about five of them.
    const power = Math.pow(10, Math.floor(Math.log10(top / 5)));
    const tick = [1, 2, 5, 10].map(m => m * power).find(v => v >= top / 5);
    top = Math.ceil(top / tick - 1e-9) * tick;
    const decimals = Math.max(0, -Math.floor(Math.log10(tick) + 1e-9));
    const px = k => L + (R - L) * k / Math.max(shown, 1), py = v => B - (B - T) * v / top;
    let s = `<svg viewBox="0 0 ${W} ${H}" width="${W}" height="${H}" font-size="11">`;
    for (let i = 0; i * tick <= top * (1 + 1e-9); i++) {
      const v = i * tick;
      s += `<line x1="${L}" y1="${py(v)}" x2="${R}" y2="${py(v)}" stroke="#e4e4e4"/>`;
      s += `<text x="${L - 6}" y="${py(v) + 4}" text-anchor="end">${v.toFixed(decimals)}</text>`;
    }
    const step = Math.max(1, Math.ceil(shown / 10));
    for (let k = 0; k <= shown; k += step)
      s += `<text x="${px(k)}" y="${B + 16}" text-anchor="middle">${k}</text>`;
    s += `<text x="${(L + R) / 2}" y="${H - 8}" text-anchor="middle" font-size="13">number of hinges k` +
         (shown < doc.max_k ? ` (0..${shown} of 0..${doc.max_k})` : "") + `</text>`;
    s += `<text x="14" y="${(T + B) / 2}" text-anchor="middle" font-size="13" transform="rotate(-90 14 ${(T + B) / 2})">RMSDh(k) (\u00c5)</text>`;
    if (limited) s += `<line x1="${L}" y1="${py(doc.options.max_rmsd)}" x2="${R}" y2="${py(doc.options.max_rmsd)}" stroke="#555" stroke-dasharray="6 4"/>`;
    let points = [];
    for (let k = 0; k <= shown; k++) points.push(`${px(k)},${py(y[k])}`);
    s += `<polyline points="${points.join(" ")}" fill="none" stroke="#1f4e79" stroke-width="2"/>`;
    for (let k = 0; k <= shown; k++) s += `<circle cx="${px(k)}" cy="${py(y[k])}" r="2.5" fill="#1f4e79"/>`;
    s += `<circle class="chosen" cx="${px(chosen)}" cy="${py(y[chosen])}" r="7" fill="none" stroke="#d62728" stroke-width="2.5"/>`;
    s += `<circle class="hover" r="5" fill="#ff7f0e" visibility="hidden"/>`;
    s += `<rect x="${L}" y="${T}" width="${R - L}" height="${B - T}" fill="none" stroke="#333"/>`;
    s += `<rect class="sensor" x="${L - 10}" y="${T}" width="${R - L + 20}" height="${B - T}" fill="transparent"/></svg>`;
    box.innerHTML = s;
    const svg = box.querySelector("svg"), hover = svg.querySelector("circle.hover");
    const show = k => {
      hover.setAttribute("cx", px(k));
      hover.setAttribute("cy", py(y[k]));
      hover.setAttribute("visibility", "visible");
      readout.textContent = `k = ${k}: RMSDh(k) = ${y[k].toFixed(6)} \u00c5` + (k === chosen ? " (chosen)" : "");
    };
    svg.querySelector("rect.sensor").addEventListener("mousemove", e => {
      const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(svg.getScreenCTM().inverse());
      show(Math.max(0, Math.min(shown, Math.round((p.x - L) / (R - L) * Math.max(shown, 1)))));
    });
    show(chosen);
  }

  // One CA atom a residue; serial numbers are pair positions + 1, and the residue
  // numbers skip one at every gap of P's chain so that the trace breaks there.
  function pdb(frames, view, chainOf) {
    const lines = [];
    frames.forEach((coords, f) => {
      if (frames.length > 1) lines.push("MODEL     " + String(f + 1).padStart(4));
      coords.forEach((x, t) => {
        const resi = t + 1 + view.segment[t];
        lines.push("ATOM  " + String(t + 1).padStart(5) + "  CA  " + view.residue_names[t].padEnd(3).slice(0, 3) +
                   " " + chainOf(t) + String(resi).padStart(4) + "    " +
                   x.map(c => c.toFixed(3).padStart(8)).join("") + "  1.00  0.00           C");
      });
      if (frames.length > 1) lines.push("ENDMDL");
    });
    return lines.join("\n") + "\nEND\n";
  }

  function makeView(section, view) {
    const box = section.querySelector(".viewer"), pointed = section.querySelector(".pointed");
    const viewer = $3Dmol.createViewer(box, { backgroundColor: "white" });
    if (!viewer) { box.textContent = "This browser cannot show the 3D view (no WebGL)."; return; }
    const colour = t => view.colours[view.group[t]], light = t => view.light[view.group[t]];
    const trace = (f, thickness) => ({ cartoon: { style: "trace", thickness: thickness, colorfunc: a => f(a.serial - 1) } });
    const chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const p = viewer.addModel(pdb([view.p], view, () => "P"), "pdb");
    p.setStyle({}, trace(light, 0.5));
    // Each region of Q on its own chain: regions moved apart must not be joined.
    const q = viewer.addModel(pdb([view.q_fitted], view, t => chains[view.region[t] % 26]), "pdb");
    q.setStyle({}, trace(colour, 0.35));
    const frames = [];
    for (let f = 0; f < view.frames; f++) {
      const s = f / (view.frames - 1);
      frames.push(view.p.map((a, t) => a.map((c, i) => c + s * (view.q_motion[t][i] - c))));
    }
    const motion = viewer.addModelsAsFrames(pdb(frames, view, () => "M"), "pdb");
    motion.setStyle({}, trace(colour, 0.5));
    motion.hide();
    // Hinge residues as spheres on the atoms themselves, so that they move with the morph.
    if (view.hinges.length > 0) {
      const hinges = view.hinges.map(t => t + 1);
      for (const m of [p, motion]) viewer.addStyle({ model: m, serial: hinges }, { sphere: { radius: 1.0, color: "#222222" } });
    }
    for (const a of view.axes)
      viewer.addArrow({ start: { x: a.start[0], y: a.start[1], z: a.start[2] },
                        end: { x: a.end[0], y: a.end[1], z: a.end[2] }, radius: 0.6, color: a.colour });
    viewer.setHoverable({}, true, (atom, v) => {
      if (atom.label) return;
      const t = atom.serial - 1;
      const q = view.q_labels[t] !== view.labels[t] ? " / Q " + view.q_labels[t] : "";
      const text = view.labels[t] + " " + view.residue_names[t] + q + " (" + view.group_names[view.group[t]] + ")";
      atom.label = v.addLabel(text, { position: atom, backgroundColor: "#333", fontSize: 12 });
      pointed.textContent = text;
    }, (atom, v) => { if (atom.label) { v.removeLabel(atom.label); delete atom.label; } });
    viewer.zoomTo({ model: p });
    viewer.render();

    const slider = section.querySelector("input.morph"), play = section.querySelector("button.play");
    let timer = null, direction = 1;
    const setFrame = f => { slider.value = f; motion.setFrame(f); viewer.render(); };
    section.querySelectorAll("input[type=radio]").forEach(radio => radio.addEventListener("change", () => {
      const moving = radio.value === "motion" && radio.checked;
      if (moving) { p.hide(); q.hide(); motion.show(); } else { p.show(); q.show(); motion.hide(); }
      slider.disabled = play.disabled = !moving;
      if (!moving && timer) { clearInterval(timer); timer = null; play.textContent = "play"; }
      setFrame(Number(slider.value));
    }));
    slider.addEventListener("input", () => setFrame(Number(slider.value)));
    play.addEventListener("click", () => {
      if (timer) { clearInterval(timer); timer = null; play.textContent = "play"; return; }
      play.textContent = "pause";
      timer = setInterval(() => {
        let f = Number(slider.value) + direction;
        if (f < 0 || f >= view.frames) { direction = -direction; f += 2 * direction; }
        setFrame(f);
      }, 150);
    });
    // Kept on the section for scripts that drive the page (the browser test does).
    section.hingefitViewer = viewer;
    section.dataset.viewer = "drawn";
  }

  function showSection(section) {
    if (section.dataset.shown) return;
    section.dataset.shown = "yes";
    const doc = JSON.parse(section.querySelector("script.hingefit-result").textContent);
    const view = JSON.parse(section.querySelector("script.hingefit-view").textContent);
    const legend = section.querySelector(".legend");
    // As in the SVG plot, the first fifteen are named and the rest counted; the
    // tables below list them all.
    const listed = 15;
    legend.innerHTML = view.group_names.slice(0, listed).map((name, k) =>
      `<span class="item"><span class="swatch" style="background:${view.colours[k]}"></span>${ns(name)}</span>`).join(" ") +
      (view.group_names.length > listed ? ` <span class="item">... and ${view.group_names.length - listed} more</span>` : "");
    drawCurve(section, doc);
    makeView(section, view);
  }

  function sortable(table) {
    const heads = table.querySelectorAll("thead th");
    heads.forEach((th, column) => th.addEventListener("click", () => {
      const order = th.dataset.order === "1" ? -1 : 1;
      heads.forEach(h => delete h.dataset.order);
      th.dataset.order = String(order);
      const body = table.tBodies[0], rows = Array.from(body.rows);
      const key = r => r.cells[column].dataset.sort ?? r.cells[column].textContent;
      rows.sort((a, b) => {
        const x = key(a), y = key(b), nx = Number(x), ny = Number(y);
        const numeric = x !== "" && y !== "" && !isNaN(nx) && !isNaN(ny);
        return order * (numeric ? nx - ny : x.localeCompare(y, undefined, { numeric: true }));
      });
      rows.forEach(r => body.appendChild(r));
    }));
  }

  document.querySelectorAll("table.index").forEach(sortable);
  document.querySelectorAll("section.pair").forEach(section => {
    const entry = section.closest("details");
    if (!entry) { showSection(section); return; }
    // A batch may hold hundreds of pairs: a view is made when its section opens.
    entry.addEventListener("toggle", () => { if (entry.open) showSection(section); });
    if (entry.open) showSection(section);
  });
  const opened = () => {
    const target = location.hash && document.getElementById(location.hash.slice(1));
    if (target && target.tagName === "DETAILS") target.open = true;
  };
  window.addEventListener("hashchange", opened);
  opened();
  document.body.dataset.ready = "yes";
})();
)js";

std::string page_head(const std::string& title) {
  std::string s;
  s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // No request of any kind: everything the page needs is in it.
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
       "style-src 'unsafe-inline'; img-src data: blob:\">\n";
  s += "<link rel=\"icon\" href=\"data:,\">\n";
  s += "<meta name=\"generator\" content=\"hingefit-tools compare\">\n";
  s += "<title>" + escape_markup_text(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  return s;
}

std::string page_tail() {
  std::string s;
  s += "<details class=\"licences\"><summary>3D viewer: 3Dmol.js " +
       escape_markup_text(std::string(html_viewer_version())) +
       " and the licences of the code it is built from</summary>\n<pre>" +
       escape_markup_text(std::string(html_viewer_licences())) + "</pre>\n</details>\n";
  s += "<script>\n";
  s.append(html_viewer_script());
  s += "\n</script>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return s;
}

BOOL check_viewer(std::string* p_reason) {
  if (compare_html_available()) return TRUE;
  *p_reason = "this build of hingefit-tools has no HTML reports (it was built without its 3D viewer)";
  return FALSE;
}

}  // namespace

BOOL compare_html_available() { return !html_viewer_script().empty(); }

std::vector<HtmlPair> make_html_pairs(const CompareResult& result) {
  std::vector<HtmlPair> pairs(result.pairing.p_index.size());
  for (size_t t = 0; t < pairs.size(); t++) {
    const CompareResidue& p = result.p.residues[static_cast<size_t>(result.pairing.p_index[t])];
    const CompareResidue& q = result.q.residues[static_cast<size_t>(result.pairing.q_index[t])];
    HtmlPair& pair = pairs[t];
    pair.label = compare_residue_label(p);
    pair.q_label = compare_residue_label(q);
    pair.residue_name.assign(p.residue_name, 3);
    pair.residue_name.erase(pair.residue_name.find_last_not_of(' ') + 1);
    for (int i = 0; i < 3; i++) {
      pair.p[i] = static_cast<double>(p.position.c[i]);
      pair.q[i] = static_cast<double>(q.position.c[i]);
    }
  }
  return pairs;
}

BOOL make_compare_html(const std::string& document_text, const std::vector<HtmlPair>& pairs, std::string* p_page,
                       std::string* p_reason) {
  if (!check_viewer(p_reason)) return FALSE;
  try {
    const PageJson document = read_page_json(document_text);
    const std::string title = "hingefit: " + side_caption(document.at("inputs").at("P")) + " against " +
                              side_caption(document.at("inputs").at("Q"));
    std::string page = page_head(title);
    page += "<h1>Hinge analysis</h1>\n";
    page += pair_section(document_text, document, pairs, "pair-1");
    page += page_tail();
    *p_page = std::move(page);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the HTML page";
    return FALSE;
  } catch (const std::exception& e) {
    *p_reason = std::string("cannot form the HTML page: ") + e.what();
    return FALSE;
  }
}

BOOL make_compare_html_index(const std::string& title, const std::vector<HtmlBatchEntry>& entries, std::string* p_page,
                             std::string* p_reason) {
  if (!check_viewer(p_reason)) return FALSE;
  try {
    std::string page = page_head(title);
    page += "<h1>" + escape_markup_text(title) + "</h1>\n";
    page += "<p>" + std::to_string(entries.size()) +
            " pairs. Click a column's heading to sort by it, a pair's name to open its section.</p>\n";
    page += "<table class=\"index\">\n<thead>" +
            header_row({"#", "pair", "paired", "RMSD (\xc3\x85)", "chosen k", "RMSDh(k) (\xc3\x85)", "regions",
                        "domains", "error"}) +
            "</thead>\n<tbody>\n";
    std::string sections;
    for (size_t e = 0; e < entries.size(); e++) {
      const HtmlBatchEntry& entry = entries[e];
      const std::string id = "pair-" + std::to_string(e + 1);
      page += "<tr>" + cell(std::to_string(e + 1)) + "<td><a href=\"#" + id + "\">" + escape_markup_text(entry.name) +
              "</a></td>";
      if (entry.document.empty()) {
        page +=
            cell("") + cell("") + cell("") + cell("") + cell("") + cell("") + cell(entry.error, "failed") + "</tr>\n";
        sections += "<details class=\"pair-entry\" id=\"" + id + "\"><summary>" + std::to_string(e + 1) + ". " +
                    escape_markup_text(entry.name) + "</summary>\n<p class=\"failed\">" +
                    escape_markup_text(entry.error) + "</p>\n</details>\n";
        continue;
      }
      const PageJson document = read_page_json(entry.document);
      const size_t n_domains =
          document.contains("domains") && document["domains"].is_array() ? document["domains"].size() : 0;
      page += cell(std::to_string(document.at("pairing").at("n_paired").get<int>())) +
              cell(length_text(document.at("rmsd"))) + cell(std::to_string(document.at("choice").at("k").get<int>())) +
              cell(length_text(document.at("choice").at("rmsdh"))) +
              cell(std::to_string(document.at("regions").size())) + cell(std::to_string(n_domains)) + cell("") +
              "</tr>\n";
      sections += "<details class=\"pair-entry\" id=\"" + id + "\"><summary>" + std::to_string(e + 1) + ". " +
                  escape_markup_text(entry.name) + "</summary>\n" +
                  pair_section(entry.document, document, entry.pairs, id + "-section") + "</details>\n";
    }
    page += "</tbody>\n</table>\n" + sections + page_tail();
    *p_page = std::move(page);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the HTML page";
    return FALSE;
  } catch (const std::exception& e) {
    *p_reason = std::string("cannot form the HTML page: ") + e.what();
    return FALSE;
  }
}

}  // namespace hingefit
