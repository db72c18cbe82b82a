// compare --html: the page embeds the very document --json writes, its 3D view
// places Q's regions where their motions put them, domains, hinges and screw axes
// are drawn from the document, and the page carries its viewer and the viewer's
// licences but asks for nothing outside itself. (The page in a real browser is
// tests/browser/check_report.mjs.)
#include "compare/compare_html.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

Point point_of(const Json& xyz) { return {xyz[0].get<double>(), xyz[1].get<double>(), xyz[2].get<double>()}; }

/// The adenylate kinase comparison of the README, as the library computes it.
struct AdkComparison {
  CompareResult result;
  Json document;
  std::vector<HtmlPair> pairs;
  bool ok = false;
};

const AdkComparison& adk() {
  static const AdkComparison* comparison = [] {
    auto* c = new AdkComparison;
    CompareRequest request;
    request.p_path = example_path("4ake_A_open.pdb");
    request.q_path = example_path("1ake_A_closed.pdb");
    // The cut of --max-rmsd 1 (k = 6), and its document without the domains, so
    // that these tests see the view of regions alone; the view of domains has
    // tests of its own.
    request.choice.by_max_rmsd = TRUE;
    std::string text, reason;
    c->ok = run_compare_request(request, &c->result, &reason) && make_compare_json(c->result, &text);
    if (c->ok) {
      c->document = Json::parse(text);
      c->document.erase("domains");
      c->document.erase("hinges");
      c->pairs = make_html_pairs(c->result);
    }
    return c;
  }();
  return *comparison;
}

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

TEST(CompareHtml, ViewPlacesEachRegionOfQByItsOwnMotion) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const AdkComparison& c = adk();
  ASSERT_TRUE(c.ok);
  std::string page, reason;
  ASSERT_TRUE(make_compare_html(c.document.dump(2), c.pairs, &page, &reason)) << reason;
  const Json view = Json::parse(script_text(page, "hingefit-view"));
  const size_t n = c.pairs.size();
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
  size_t largest = 0;
  for (size_t r = 0; r < regions.size(); r++) {
    SCOPED_TRACE("region " + std::to_string(r + 1));
    const size_t first = regions[r]["positions"]["first"].get<size_t>() - 1;
    const size_t last = regions[r]["positions"]["last"].get<size_t>() - 1;
    EXPECT_NEAR(direct_rmsd(p, fitted, first, last), regions[r]["rmsd"].get<double>(), 5e-3);
    for (size_t t = first; t <= last; t++) EXPECT_EQ(view["region"][t], r);
    if (regions[r]["n_pairs"] > regions[largest]["n_pairs"]) largest = r;
  }
  // The morph's end is Q carried whole by the largest region's motion: on that
  // region it is the fitted Q, elsewhere it is not.
  const size_t first = regions[largest]["positions"]["first"].get<size_t>() - 1;
  const size_t last = regions[largest]["positions"]["last"].get<size_t>() - 1;
  EXPECT_EQ(largest, 6u);  // A:161-214, 54 pairs
  EXPECT_EQ(max_distance(std::vector<Point>(whole.begin() + first, whole.begin() + last + 1),
                         std::vector<Point>(fitted.begin() + first, fitted.begin() + last + 1)),
            0.0);
  EXPECT_GT(direct_rmsd(p, whole, 0, n - 1), 5.0);
  // Without domains the view colours by region and marks both sides of every cut.
  EXPECT_EQ(view["group"], view["region"]);
  EXPECT_EQ(view["hinges"], Json({28, 29, 47, 48, 59, 60, 78, 79, 114, 115, 159, 160}));
  EXPECT_EQ(view["axes"], Json::array());
  EXPECT_EQ(view["labels"][51], "A52");
  // The segment breaks only where P's chain has a gap; 4ake chain A has none.
  EXPECT_EQ(view["segment"][n - 1], 0);
}

/// A hand-made document of four pairs (blank chain, negative numbers and an
/// insertion code) in two regions, with domains, hinges and a screw axis.
struct HandCase {
  Json document;
  std::vector<HtmlPair> pairs;
};

HandCase hand_case() {
  HandCase h;
  const char* labels[] = {"-2", "-1", "1", "1A"};
  const double p[4][3] = {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0, 0}, {7.6, 3.8, 4}};
  for (int t = 0; t < 4; t++) {
    HtmlPair pair;
    pair.label = pair.q_label = labels[t];
    pair.residue_name = "GLY";
    for (int i = 0; i < 3; i++) pair.p[i] = p[t][i];
    pair.q[0] = 1.0;  // every Q atom at (1, 0, 0): where it goes shows the motion
    pair.q[1] = pair.q[2] = 0.0;
    h.pairs.push_back(pair);
  }
  auto residue = [](const char* label) { return Json{{"label", label}}; };
  auto region = [&](int number, int first, int last, Json rotation, Json shift) {
    const std::string range = std::string(labels[first - 1]) + "-" + labels[last - 1];
    return Json{
        {"region", number},
        {"p_residues", {{"label", range}, {"first", residue(labels[first - 1])}, {"last", residue(labels[last - 1])}}},
        {"q_residues", {{"label", range}, {"first", residue(labels[first - 1])}, {"last", residue(labels[last - 1])}}},
        {"positions", {{"first", first}, {"last", last}}},
        {"n_pairs", last - first + 1},
        {"rmsd", 0.25},
        {"rotation", rotation},
        {"shift", shift}};
  };
  const Json identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Json quarter_turn = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};  // 90 degrees about z
  auto side = [](const char* path) {
    return Json{{"path", path}, {"model", 1}, {"chain_id", ""}, {"atom_name", " CA "}};
  };
  auto none = Json{{"count", 0}, {"ranges", ""}, {"residues", Json::array()}};
  h.document = Json{
      {"inputs", {{"P", side("dir/p.pdb")}, {"Q", side("<script><!--q&.pdb")}}},
      {"options", {{"k", 1}, {"max_rmsd", 1.0}, {"min_region", 1}}},
      {"pairing",
       {{"n_paired", 4}, {"p_only", none}, {"q_only", none}, {"order_breaks", 0}, {"name_mismatches", Json::array()}}},
      {"rmsd", 2.5},
      {"max_k", 3},
      {"rmsdh", {2.5, 0.25, 0.125, 0.0}},
      {"choice", {{"k", 1}, {"rule", "k"}, {"reason", "k = 1 as requested"}, {"rmsdh", 0.25}}},
      {"regions", {region(1, 1, 2, identity, {2, 0, 0}), region(2, 3, 4, quarter_turn, {1, 0, 0})}},
      {"domains",
       {{{"domain", 1},
         {"residues", {"-2--1"}},
         {"n_residues", 2},
         {"reference", true},
         {"rotation_deg", 0.0},
         {"screw_axis", nullptr}},
        {{"domain", 2},
         {"residues", {"1-1A"}},
         {"n_residues", 2},
         {"reference", false},
         {"rotation_deg", 90.0},
         {"screw_axis", {{"direction", {0, 0, 2}}, {"point", {7.6, 1, 0}}, {"translation", 0.5}}}}}},
      {"hinges", {{{"domains", {1, 2}}, {"residues", {"-1", "1"}}}}},
  };
  return h;
}

TEST(CompareHtml, DomainsHingesAndAxesComeFromTheDocument) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const HandCase h = hand_case();
  std::string page, reason;
  ASSERT_TRUE(make_compare_html(h.document.dump(2), h.pairs, &page, &reason)) << reason;
  const Json view = Json::parse(script_text(page, "hingefit-view"));
  // new = R (q + shift), worked by hand for q = (1, 0, 0): region 1 shifts it to
  // (3, 0, 0); region 2 shifts it to (2, 0, 0) and turns it to (0, 2, 0).
  EXPECT_EQ(view["q_fitted"], Json({{3.0, 0.0, 0.0}, {3.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.0, 2.0, 0.0}}));
  // Domains group the pairs by their range labels; the morph carries Q whole by
  // the motion of the region that holds the reference domain...
  EXPECT_EQ(view["group"], Json({0, 0, 1, 1}));
  EXPECT_EQ(view["group_names"], Json({"domain 1 (reference)", "domain 2"}));
  EXPECT_EQ(view["reference"], "region 1 (-2--1)");
  EXPECT_EQ(view["q_motion"][3], Json({3.0, 0.0, 0.0}));
  // ...the hinge record names its residues, and the one screw axis runs along z
  // through (7.6, 1, 0) over domain 2's extent (z from 0 to 4), 5 A further each way.
  EXPECT_EQ(view["hinges"], Json({1, 2}));
  ASSERT_EQ(view["axes"].size(), 1u);
  EXPECT_EQ(view["axes"][0]["start"], Json({7.6, 1.0, -5.0}));
  EXPECT_EQ(view["axes"][0]["end"], Json({7.6, 1.0, 9.0}));
  EXPECT_EQ(view["axes"][0]["domain"], 2);
  // The trace breaks where P's neighbours stand further apart than bonded C-alpha
  // atoms: pairs 3 and 4 are 5.5 A apart, the others 3.8 A.
  EXPECT_EQ(view["segment"], Json({0, 0, 0, 1}));
  // The tables: one row a domain and a hinge, figures as the report prints them.
  for (const char* text :
       {"<td class=\"rotation\">90.000000</td>", "<td class=\"direction\">0, 0, 2</td>",
        "<td class=\"translation\">0.500000</td>", "<td class=\"residues\">1-1A</td>",
        "<th>hinge</th><th>domains</th><th>residues</th>", "<td>1, 2</td><td>-1, 1</td>",
        "<td class=\"rmsd\">0.250000</td>", "<td class=\"positions\">3-4</td>", "&lt;script&gt;&lt;!--q&amp;.pdb",
        "<td class=\"domain\"><span class=\"swatch\" style=\"background:#ff7f0e\"></span>domain 2</td>"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // A file name cannot end or open an element: markup is escaped in the text and
  // '<' written \u003c in the embedded document, which still reads back whole.
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  EXPECT_EQ(count_of(page, "<script"), 4u);
  EXPECT_EQ(count_of(page, "</script>"), 4u);
  EXPECT_EQ(Json::parse(unescaped(script_text(page, "hingefit-result"))), h.document);

  // Pairs that no domain names form a grey group of their own.
  HandCase partial = hand_case();
  partial.document["domains"].erase(1);
  ASSERT_TRUE(make_compare_html(partial.document.dump(2), partial.pairs, &page, &reason)) << reason;
  const Json partial_view = Json::parse(script_text(page, "hingefit-view"));
  EXPECT_EQ(partial_view["group"], Json({0, 0, 1, 1}));
  EXPECT_EQ(partial_view["group_names"], Json({"domain 1 (reference)", "in no domain"}));
  EXPECT_EQ(partial_view["colours"][1], "#999999");
  EXPECT_EQ(partial_view["axes"], Json::array());
}

TEST(CompareHtml, RefusesWhatDoesNotMatch) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const HandCase h = hand_case();
  struct Case {
    const char* name;
    std::function<void(Json*, std::vector<HtmlPair>*)> edit;
    const char* reason;
  };
  const Case kCases[] = {
      {"a pair too few", [](Json*, std::vector<HtmlPair>* p) { p->pop_back(); },
       "cannot form the HTML page: the paired residues do not match the document"},
      {"a region past the pairs", [](Json* d, std::vector<HtmlPair>*) { (*d)["regions"][1]["positions"]["last"] = 5; },
       "cannot form the HTML page: a region lies outside the pairs"},
      {"a pair in no region", [](Json* d, std::vector<HtmlPair>*) { (*d)["regions"][1]["positions"]["last"] = 3; },
       "cannot form the HTML page: the regions leave pairs out"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Json document = h.document;
    std::vector<HtmlPair> pairs = h.pairs;
    c.edit(&document, &pairs);
    std::string page = "unchanged", reason;
    EXPECT_FALSE(make_compare_html(document.dump(2), pairs, &page, &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(page, "unchanged");
  }
  // A document without regions is no result of compare.
  Json document = h.document;
  document.erase("regions");
  std::string page, reason;
  EXPECT_FALSE(make_compare_html(document.dump(2), h.pairs, &page, &reason));
  EXPECT_EQ(reason.rfind("cannot form the HTML page: ", 0), 0u) << reason;
  // Nor is a text cut short.
  const std::string text = h.document.dump(2);
  EXPECT_FALSE(make_compare_html(text.substr(0, text.size() / 2), h.pairs, &page, &reason));
  EXPECT_EQ(reason, "cannot form the HTML page: the document is not readable json");
}

TEST(CompareHtml, BatchIndexListsEveryPairAndLinksItsSection) {
  if (!compare_html_available()) GTEST_SKIP() << "built without the 3D viewer";
  const AdkComparison& c = adk();
  ASSERT_TRUE(c.ok);
  const HandCase h = hand_case();
  std::vector<HtmlBatchEntry> entries(3);
  entries[0] = {"4ake_A_open.pdb 1ake_A_closed.pdb", c.document.dump(2), c.pairs, ""};
  entries[1] = {"missing.pdb 1ake_A_closed.pdb", "", {}, "cannot open 'missing.pdb'"};
  entries[2] = {"hand <pair>", h.document.dump(2), h.pairs, ""};
  std::string page, reason;
  ASSERT_TRUE(make_compare_html_index("batch of 3", entries, &page, &reason)) << reason;
  for (const char* text :
       {"<table class=\"index\">", "<a href=\"#pair-1\">4ake_A_open.pdb 1ake_A_closed.pdb</a>",
        "<a href=\"#pair-2\">missing.pdb 1ake_A_closed.pdb</a>", "<a href=\"#pair-3\">hand &lt;pair&gt;</a>",
        "<td class=\"failed\">cannot open &apos;missing.pdb&apos;</td>", "<details class=\"pair-entry\" id=\"pair-1\">",
        "<section class=\"pair\" id=\"pair-1-section\">", "<section class=\"pair\" id=\"pair-3-section\">",
        // paired, RMSD, chosen k, RMSDh(k), regions and domains of the first pair
        "<td>214</td><td>7.130700</td><td>6</td><td>0.931603</td><td>7</td><td>0</td><td></td></tr>"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(count_of(page, "<section class=\"pair\""), 2u);
  EXPECT_EQ(count_of(page, std::string(html_viewer_script())), 1u);
  // Each section embeds its own pair's document.
  const size_t third = page.find("id=\"pair-3-section\"");
  EXPECT_EQ(Json::parse(unescaped(script_text(page, "hingefit-result", third))), h.document);
  EXPECT_EQ(Json::parse(unescaped(script_text(page, "hingefit-result"))), c.document);
}

}  // namespace
}  // namespace hingefit_test
