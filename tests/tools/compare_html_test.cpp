// compare --html: the page embeds the very document --json writes, its 3D view
// places Q's regions where their motions put them, domains, hinges and screw axes
// come from the result's view as every other output's do, and the page carries its
// viewer and the viewer's licences but asks for nothing outside itself. (The page in a real browser is
// tests/browser/check_report.mjs.)
#include "compare/compare_html.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/html_viewer.h"
#include "compare_test_util.h"

namespace hingefit_test {
namespace {

using Json = nlohmann::ordered_json;

/// The text of the first <script type="application/json" class="CLASS"> after from.
std::string script_text(const std::string& page, const std::string& cls, size_t from = 0) {
  const std::string open = "<script type=\"application/json\" class=\"" + cls + "\">";
  const size_t start = page.find(open, from);
  if (start == std::string::npos) return "";
  const size_t end = page.find("</script>", start);
  return page.substr(start + open.size(), end - start - open.size());
}

/// JSON text as the page holds it, with its "\u003c" read back as '<'.
std::string unescaped(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find("\\u003c"); at != std::string::npos; at = text.find("\\u003c", from)) {
    out.append(text, from, at - from);
    out += '<';
    from = at + 6;
  }
  return out.append(text, from, std::string::npos);
}

/// The view's data as the page's script reads it: points from their steps, labels
/// from their runs, Q's regions carried onto P by their motions (q_fitted) and Q
/// carried whole by the morph region's (q_motion), to the thousandth the page had.
Json decoded_view(Json view) {
  const double scale = view["scale"].get<double>();
  auto points = [&](const Json& steps) {
    Json out = Json::array();
    double at[3] = {0, 0, 0};
    for (size_t i = 0; i + 2 < steps.size(); i += 3) {
      Json point = Json::array();
      for (size_t a = 0; a < 3; a++) point.push_back((at[a] += steps[i + a].get<double>()) / scale);
      out.push_back(point);
    }
    return out;
  };
  auto labels = [](const Json& runs) {
    Json out = Json::array();
    for (const Json& run : runs) {
      if (run[1].is_null()) out.push_back(run[0]);
      for (long long i = 0; !run[1].is_null() && i < run[2].get<long long>(); i++) {
        out.push_back(run[0].get<std::string>() + std::to_string(run[1].get<long long>() + i));
      }
    }
    return out;
  };
  auto moved = [](const Json& m, const Json& q) {
    const double v[3] = {q[0].get<double>() + m[3][0].get<double>(), q[1].get<double>() + m[3][1].get<double>(),
                         q[2].get<double>() + m[3][2].get<double>()};
    Json out = Json::array();
    for (size_t i = 0; i < 3; i++) {
      const double x = m[i][0].get<double>() * v[0] + m[i][1].get<double>() * v[1] + m[i][2].get<double>() * v[2];
      out.push_back(std::round(x * 1000.0) / 1000.0 + 0.0);
    }
    return out;
  };
  view["p"] = points(view["p_steps"]);
  view["q"] = points(view["q_steps"]);
  view["labels"] = labels(view["label_runs"]);
  view["q_labels"] = view.contains("q_label_runs") ? labels(view["q_label_runs"]) : view["labels"];
  Json fitted = Json::array();
  Json whole = Json::array();
  for (size_t t = 0; t < view["q"].size(); t++) {
    fitted.push_back(moved(view["motions"][view["region"][t].get<size_t>()], view["q"][t]));
    whole.push_back(moved(view["motions"][view["morph_region"].get<size_t>()], view["q"][t]));
  }
  view["q_fitted"] = fitted;
  view["q_motion"] = whole;
  return view;
}

/// The sections of a batch index, unpacked (base64, then zlib) as the page's script
/// unpacks them when an entry opens, joined in order.
std::string unpacked_sections(const std::string& page) {
  const std::string open = "<script type=\"application/octet-stream\" class=\"hingefit-packed\">";
  std::string sections;
  for (size_t start = page.find(open); start != std::string::npos; start = page.find(open, start + 1)) {
    const size_t end = page.find("</script>", start);
    const std::string text = page.substr(start + open.size(), end - start - open.size());
    std::string bytes;
    uint32_t bits = 0;
    int n_bits = 0;
    for (char c : text) {
      const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* at = c == '=' ? nullptr : std::strchr(digits, c);
      if (at == nullptr) continue;
      bits = (bits << 6) | static_cast<uint32_t>(at - digits);
      n_bits += 6;
      if (n_bits >= 8) {
        n_bits -= 8;
        bytes += static_cast<char>((bits >> n_bits) & 0xff);
      }
    }
    std::string out(64 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                         bytes.size()),
              Z_OK);
    sections += out.substr(0, size);
  }
  return sections;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

Point point_of(const Json& xyz) { return {xyz[0].get<double>(), xyz[1].get<double>(), xyz[2].get<double>()}; }

TEST(CompareHtml, PageEmbedsTheJsonDocumentAndNeedsNothingOutside) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const std::string tmp = make_temp_dir();
  const std::string json = tmp + "/adk.json", html = tmp + "/adk.html";
  CommandResult r = run_tools(
      {"compare", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb"), "--json", json, "--html", html});
  ASSERT_EQ(r.status, 0) << r.err;
  // The report is the same with or without the page.
  CommandResult plain = run_tools({"compare", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")});
  EXPECT_EQ(r.out, plain.out);
  const std::string page = read_file(html);
  // Byte for byte the --json text, but for the escaped '<' and the final newline.
  const std::string document = read_file(json);
  EXPECT_EQ(unescaped(script_text(page, "hingefit-result")), "\n" + document);

  // The viewer goes in once, whole, with every licence text beside it.
  const std::string_view viewer = html_viewer_script();
  ASSERT_GT(viewer.size(), 100000u);
  EXPECT_EQ(count_of(page, std::string(viewer)), 1u);
  EXPECT_NE(page.find("3Dmol.js " + std::string(html_viewer_version())), std::string::npos);
  for (const char* licence : {"==== 3dmol/LICENSE", "==== pako/LICENSE", "==== netcdfjs/LICENSE",
                              "==== iobuffer/LICENSE", "==== upng-js/LICENSE", "University of Pittsburgh"}) {
    EXPECT_NE(page.find(licence), std::string::npos) << licence;
  }

  // Outside the viewer's own code (which can download structures when asked to,
  // and is never asked) and the licences' addresses, nothing names a place to
  // fetch from, and the policy refuses every request.
  std::string own = page;
  own.erase(own.find(std::string(viewer)), viewer.size());
  const size_t licences = own.find("<details class=\"licences\">");
  ASSERT_NE(licences, std::string::npos);
  own.erase(licences, own.find("</details>", licences) - licences);
  for (const char* fetch : {"http:", "https:", "src=", "@import", "url(", "fetch(", "XMLHttpRequest"}) {
    EXPECT_EQ(own.find(fetch), std::string::npos) << fetch;
  }
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
  EXPECT_EQ(count_of(page, "<script"), 4u);  // the document, the view's data, the viewer, the page's script
}

/// The adenylate kinase comparison of the README (k = 6 of --max-rmsd 1), its view
/// and its document.
struct AdkComparison {
  CompareResult result;
  CompareView view;
  std::string text;
  Json document;
  std::string page;  ///< its report page, when the build has the viewer
  Json page_view;    ///< the page's data for its script
  bool ok = false;
};

const AdkComparison& adk() {
  static const AdkComparison* comparison = [] {
    auto* c = new AdkComparison;
    CompareRequest request;
    request.p_path = example_path("4ake_A_open.pdb");
    request.q_path = example_path("1ake_A_closed.pdb");
    request.choice.by_max_rmsd = TRUE;
    std::string reason;
    c->ok = run_compare_request(request, &c->result, &reason) && make_compare_view(c->result, &c->view, &reason) &&
            make_compare_json(c->result, c->view, &c->text);
    if (c->ok) c->document = Json::parse(c->text);
    if (c->ok && compare_html_available()) {
      c->ok = make_compare_html(c->view, c->text, &c->page, &reason);
      if (c->ok) c->page_view = decoded_view(Json::parse(script_text(c->page, "hingefit-view")));
    }
    return c;
  }();
  return *comparison;
}

TEST(CompareHtml, ViewPlacesEachRegionOfQByItsOwnMotion) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const AdkComparison& c = adk();
  ASSERT_TRUE(c.ok);
  const Json& view = c.page_view;
  const size_t n = c.view.pairs.size();
  ASSERT_EQ(view["p"].size(), n);
  ASSERT_EQ(view["q_fitted"].size(), n);
  std::vector<Point> p, fitted, whole;
  for (size_t t = 0; t < n; t++) {
    p.push_back(point_of(view["p"][t]));
    fitted.push_back(point_of(view["q_fitted"][t]));
    whole.push_back(point_of(view["q_motion"][t]));
  }
  // Each region of Q lies on P's with the RMSD the document gives it, measured
  // directly on the page's points. The tolerance allows for the page's rounding to
  // 0.001 A and for the document's single-precision RMSDs, which stand up to about
  // 0.004 A above the direct figure here; any other region's motion would miss by
  // angstroms.
  const Json& regions = c.document["regions"];
  ASSERT_EQ(regions.size(), 7u);
  for (size_t r = 0; r < regions.size(); r++) {
    SCOPED_TRACE("region " + std::to_string(r + 1));
    const size_t first = regions[r]["positions"]["first"].get<size_t>() - 1;
    const size_t last = regions[r]["positions"]["last"].get<size_t>() - 1;
    EXPECT_NEAR(direct_rmsd(p, fitted, first, last), regions[r]["rmsd"].get<double>(), 5e-3);
    for (size_t t = first; t <= last; t++) EXPECT_EQ(view["region"][t], r);
  }
  // Pairs take their domain from the document's list of each domain's regions, and
  // the morph carries Q whole by the reference domain's largest region: on that
  // region it is the fitted Q, elsewhere it is not.
  size_t morph = regions.size();
  for (const Json& domain : c.document["domains"]) {
    for (const Json& region : domain["regions"]) {
      const size_t r = region.get<size_t>() - 1;
      for (size_t t = regions[r]["positions"]["first"].get<size_t>() - 1;
           t < regions[r]["positions"]["last"].get<size_t>(); t++) {
        EXPECT_EQ(view["group"][t], domain["domain"].get<int>() - 1) << t;
      }
      if (domain["reference"].get<bool>() &&
          (morph == regions.size() || regions[r]["n_pairs"] > regions[morph]["n_pairs"])) {
        morph = r;
      }
    }
  }
  ASSERT_LT(morph, regions.size());
  const size_t first = regions[morph]["positions"]["first"].get<size_t>() - 1;
  const size_t last = regions[morph]["positions"]["last"].get<size_t>() - 1;
  EXPECT_EQ(max_distance(std::vector<Point>(whole.begin() + first, whole.begin() + last + 1),
                         std::vector<Point>(fitted.begin() + first, fitted.begin() + last + 1)),
            0.0);
  EXPECT_GT(direct_rmsd(p, whole, 0, n - 1), 5.0);
  EXPECT_EQ(view["reference"], "region " + std::to_string(morph + 1) + " (" +
                                   regions[morph]["p_residues"]["label"].get<std::string>() + ")");
  // Hinge spheres stand on both sides of every hinge the document names.
  Json hinges = Json::array();
  for (const Json& hinge : c.document["hinges"]) {
    for (const Json& position : hinge["positions"]) hinges.push_back(position.get<int>() - 1);
  }
  EXPECT_EQ(view["hinges"], hinges);
  EXPECT_EQ(view["labels"][51], "A52");
  // The curve's figures are the document's, the limit shown as it chose k.
  // RMSDh(k) to the six decimals the page prints.
  for (size_t k = 0; k < c.document["rmsdh"].size(); k++) {
    EXPECT_NEAR(view["curve"]["rmsdh"][k].get<double>(), c.document["rmsdh"][k].get<double>(), 5e-7);
  }
  EXPECT_EQ(view["curve"]["k"], c.document["choice"]["k"]);
  EXPECT_EQ(view["curve"]["limit"], c.document["options"]["max_rmsd"]);
  // The segment breaks only where P's chain has a gap; 4ake chain A has none.
  EXPECT_EQ(view["segment"][n - 1], 0);
}

/// Numbers of one "show_axis(D, [colour], [start], [end])" call of a PyMOL script.
std::vector<double> pymol_axis(const std::string& script, int domain) {
  const std::string call = "show_axis(" + std::to_string(domain) + ", [";
  const size_t at = script.find(call);
  std::vector<double> numbers;
  if (at == std::string::npos) return numbers;
  std::string text = script.substr(at + call.size(), script.find(')', at) - at - call.size());
  for (char& ch : text) {
    if (ch == '[' || ch == ']' || ch == ',' || ch == '\n') ch = ' ';
  }
  std::istringstream in(text);
  for (double x; in >> x;) numbers.push_back(x);
  return numbers;
}

TEST(CompareHtml, DomainColoursAndAxisArrowsAreTheOtherOutputs) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const AdkComparison& c = adk();
  ASSERT_TRUE(c.ok);
  const Json& view = c.page_view;
  const std::string pymol = make_compare_pymol_script(c.result, c.view);
  const Json& domains = c.document["domains"];
  ASSERT_GE(domains.size(), 2u);
  size_t n_axes = 0;
  for (size_t d = 0; d < domains.size(); d++) {
    SCOPED_TRACE("domain " + std::to_string(d + 1));
    // Domain 2 is red in the plot, both scripts and the page alike.
    const std::string colour = view["colours"][d].get<std::string>();
    EXPECT_EQ(colour, hex_colour(compare_domain_colour(d).data()));
    if (d == 1) {
      EXPECT_EQ(colour, "#d62728");
    }
    if (domains[d]["screw_axis"].is_null()) continue;
    // The arrow spans the domain's P atoms along the axis and 4 A past them at each
    // end, worked here from the document's axis and the page's atoms.
    const Json& axis = domains[d]["screw_axis"];
    double low = 1e300, high = -1e300;
    for (const Json& region : domains[d]["regions"]) {
      const Json& positions = c.document["regions"][region.get<size_t>() - 1]["positions"];
      for (size_t t = positions["first"].get<size_t>() - 1; t < positions["last"].get<size_t>(); t++) {
        double along = 0.0;
        for (int a = 0; a < 3; a++) {
          along += (view["p"][t][a].get<double>() - axis["point"][a].get<double>()) * axis["direction"][a].get<double>();
        }
        low = std::min(low, along);
        high = std::max(high, along);
      }
    }
    const Json& arrow = view["axes"][n_axes++];
    EXPECT_EQ(arrow["domain"], d + 1);
    EXPECT_EQ(arrow["colour"], colour);
    const std::vector<double> script = pymol_axis(pymol, static_cast<int>(d + 1));
    ASSERT_EQ(script.size(), 9u);
    for (int a = 0; a < 3; a++) {
      const double u = axis["direction"][a].get<double>(), x = axis["point"][a].get<double>();
      EXPECT_NEAR(arrow["start"][a].get<double>(), x + (low - 4.0) * u, 2e-3);
      EXPECT_NEAR(arrow["end"][a].get<double>(), x + (high + 4.0) * u, 2e-3);
      EXPECT_NEAR(script[3 + a], arrow["start"][a].get<double>(), 1.1e-3);
      EXPECT_NEAR(script[6 + a], arrow["end"][a].get<double>(), 1.1e-3);
    }
  }
  EXPECT_EQ(view["axes"].size(), n_axes);
  EXPECT_GE(n_axes, 1u);
}

/// A hand-made view of four pairs (blank chain, negative numbers and an insertion
/// code) in two regions and two domains, with one hinge and one screw axis.
CompareView hand_view() {
  CompareView v;
  v.p_caption = "p.pdb";
  v.q_caption = "<script><!--q&.pdb";
  const char* labels[] = {"-2", "-1", "1", "1A"};
  const double p[4][3] = {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0, 0}, {7.6, 3.8, 4}};
  for (int t = 0; t < 4; t++) {
    ViewPair pair;
    pair.p_label = pair.q_label = labels[t];
    pair.residue_name = "GLY";
    for (int i = 0; i < 3; i++) pair.p[i] = p[t][i];
    pair.q[0] = 1.0;  // every Q atom at (1, 0, 0): where it goes shows the motion
    pair.q[1] = pair.q[2] = 0.0;
    pair.region = pair.domain = t < 2 ? 0 : 1;
    v.pairs.push_back(pair);
  }
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double quarter_turn[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};  // 90 degrees about z
  for (int r = 0; r < 2; r++) {
    ViewRegion region;
    region.first = 2 * r;
    region.last = 2 * r + 1;
    region.p_range = region.q_range = std::string(labels[2 * r]) + "-" + labels[2 * r + 1];
    region.domain = r;
    region.rmsd = 0.25;
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) region.rotation[i][j] = r == 0 ? identity[i][j] : quarter_turn[i][j];
      region.shift[i] = i == 0 ? 2.0 - r : 0.0;
    }
    region.colour = compare_region_colour(static_cast<size_t>(r));
    v.regions.push_back(region);
    ViewDomain domain;
    domain.ranges = {region.p_range};
    domain.regions = {r};
    domain.n_residues = 2;
    domain.reference = r == 0;
    domain.colour = compare_domain_colour(static_cast<size_t>(r));
    v.domains.push_back(domain);
  }
  ViewDomain& moving = v.domains[1];
  moving.rotation_deg = 90.0;
  moving.has_axis = TRUE;
  const double direction[3] = {0, 0, 1}, point[3] = {7.6, 1, 0}, start[3] = {7.6, 1, -4}, end[3] = {7.6, 1, 8};
  for (int a = 0; a < 3; a++) {
    moving.direction[a] = direction[a];
    moving.point[a] = point[a];
    moving.arrow_start[a] = start[a];
    moving.arrow_end[a] = end[a];
  }
  moving.translation = 0.5;
  v.hinges.push_back({0, 1, 1, 2, "-1", "1", "", -1, -1});
  v.rmsd = 2.5;
  v.k = 1;
  v.max_k = 3;
  v.rmsdh = {2.5, 0.25, 0.125, 0.0};
  v.reason = "k = 1 as requested";
  return v;
}

TEST(CompareHtml, PageDrawsTheViewItIsGiven) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const CompareView v = hand_view();
  const std::string document = "{\n  \"note\": \"</script><!-- a document is embedded as it is\"\n}\n";
  std::string page, reason;
  ASSERT_TRUE(make_compare_html(v, document, &page, &reason)) << reason;
  const Json view = decoded_view(Json::parse(script_text(page, "hingefit-view")));
  // new = R (q + shift), worked by hand for q = (1, 0, 0): region 1 shifts it to
  // (3, 0, 0); region 2 shifts it to (2, 0, 0) and turns it to (0, 2, 0).
  EXPECT_EQ(view["q_fitted"], Json({{3.0, 0.0, 0.0}, {3.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.0, 2.0, 0.0}}));
  EXPECT_EQ(view["group"], Json({0, 0, 1, 1}));
  EXPECT_EQ(view["group_names"], Json({"domain 1 (reference)", "domain 2"}));
  EXPECT_EQ(view["colours"], Json({"#879ebd", "#d62728"}));
  // Half way to white: (0.5 + 0.5 c) 255, rounded.
  EXPECT_EQ(view["light"], Json({"#c3cfde", "#ea9394"}));
  EXPECT_EQ(view["reference"], "region 1 (-2--1)");
  EXPECT_EQ(view["q_motion"][3], Json({3.0, 0.0, 0.0}));
  EXPECT_EQ(view["hinges"], Json({1, 2}));
  ASSERT_EQ(view["axes"].size(), 1u);
  EXPECT_EQ(view["axes"][0]["start"], Json({7.6, 1.0, -4.0}));
  EXPECT_EQ(view["axes"][0]["end"], Json({7.6, 1.0, 8.0}));
  EXPECT_EQ(view["axes"][0]["domain"], 2);
  // The trace breaks where P's neighbours stand further apart than bonded C-alpha
  // atoms: pairs 3 and 4 are 5.5 A apart, the others 3.8 A.
  EXPECT_EQ(view["segment"], Json({0, 0, 0, 1}));
  // k = 1 was asked for: no limit on the curve.
  EXPECT_EQ(view["curve"], Json({{"rmsdh", {2.5, 0.25, 0.125, 0.0}}, {"k", 1}, {"max_k", 3}, {"limit", nullptr}}));
  // The tables: one row a region, a domain and a hinge, figures as the report
  // prints them.
  for (const char* text :
       {"<td class=\"rotation\">90.0</td>", "<td class=\"direction\">0.000000, 0.000000, 1.000000</td>",
        "<td class=\"translation\">0.500000</td>", "<td class=\"residues\">1-1A</td>",
        "<th>hinge</th><th>domain before</th><th>domain after</th><th>last residue before</th><th>first residue "
        "after</th><th>position before</th><th>position after</th>",
        "<td>1</td><td class=\"domain-before\">1</td><td class=\"domain-after\">2</td><td "
        "class=\"residue-before\">-1</td><td class=\"residue-after\">1</td><td class=\"position-before\">2</td><td "
        "class=\"position-after\">3</td>",
        "<td class=\"rmsd\">0.250000</td>",
        "<td class=\"positions\">3-4</td>", "&lt;script&gt;&lt;!--q&amp;.pdb", "<tr class=\"chosen\"><td>1</td>",
        "<td class=\"domain\"><span class=\"swatch\" style=\"background:#d62728\"></span>domain 2</td>"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // A file name cannot end or open an element: markup is escaped in the text and
  // '<' written \u003c in the embedded document, which still reads back whole.
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  EXPECT_EQ(count_of(page, "<script"), 4u);
  EXPECT_EQ(count_of(page, "</script>"), 4u);
  EXPECT_EQ(unescaped(script_text(page, "hingefit-result")), "\n" + document.substr(0, document.size() - 1) + "\n");
}

TEST(CompareHtml, NoViewOfAnIncompleteResult) {
  // A result whose analysis did not run has no regions to show.
  CompareResult result;
  CompareView view;
  std::string reason;
  EXPECT_FALSE(make_compare_view(result, &view, &reason));
  EXPECT_EQ(reason, "the result is not complete: no regions grouped into domains");
}

TEST(CompareHtml, BatchIndexListsEveryPairAndLinksItsSection) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const AdkComparison& c = adk();
  ASSERT_TRUE(c.ok);
  const std::string hand_document = "{\"hand\": true}\n";
  std::vector<HtmlBatchEntry> entries(3);
  entries[0] = {"4ake_A_open.pdb 1ake_A_closed.pdb", c.text, c.view, ""};
  entries[1] = {"missing.pdb 1ake_A_closed.pdb", "", CompareView(), "cannot open 'missing.pdb'"};
  entries[2] = {"hand <pair>", hand_document, hand_view(), ""};
  std::string page, reason;
  ASSERT_TRUE(make_compare_html_index("batch of 3", entries, &page, &reason)) << reason;
  const std::string figures = "<td>214</td><td>7.130700</td><td>6</td><td>0.931603</td><td>7</td><td>" +
                              std::to_string(c.document["domains"].size()) + "</td><td></td></tr>";
  for (const std::string& text :
       {std::string("<table class=\"index\">"), std::string("<a href=\"#pair-1\">4ake_A_open.pdb 1ake_A_closed.pdb</a>"),
        std::string("<a href=\"#pair-2\">missing.pdb 1ake_A_closed.pdb</a>"),
        std::string("<a href=\"#pair-3\">hand &lt;pair&gt;</a>"),
        std::string("<td class=\"failed\">cannot open &apos;missing.pdb&apos;</td>"),
        std::string("<details class=\"pair-entry\" id=\"pair-1\">"),
        // paired, RMSD, chosen k, RMSDh(k), regions and domains of the first pair
        figures}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(count_of(page, std::string(html_viewer_script())), 1u);
  // The sections are packed text until opened: none stands in the page itself, and
  // each unpacks to its pair's section, which leaves the document to the JSON Lines.
  EXPECT_EQ(count_of(page, "<section class=\"pair\""), 0u);
  EXPECT_EQ(count_of(page, "class=\"hingefit-packed\""), 2u);
  const std::string sections = unpacked_sections(page);
  EXPECT_EQ(count_of(sections, "<section class=\"pair\""), 2u);
  EXPECT_NE(sections.find("<section class=\"pair\" id=\"pair-1-section\">"), std::string::npos);
  EXPECT_NE(sections.find("<section class=\"pair\" id=\"pair-3-section\">"), std::string::npos);
  EXPECT_EQ(sections.find("hingefit-result"), std::string::npos);
  const Json first = decoded_view(Json::parse(script_text(sections, "hingefit-view")));
  EXPECT_EQ(first["labels"], c.page_view["labels"]);
  // Hundredths of an angstrom in an index.
  for (size_t t = 0; t < first["p"].size(); t++) {
    for (size_t a = 0; a < 3; a++) EXPECT_NEAR(first["p"][t][a].get<double>(), c.page_view["p"][t][a].get<double>(), 0.0051);
  }
}

}  // namespace
}  // namespace hingefit_test
