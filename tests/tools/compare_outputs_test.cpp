// compare --plot and --pymol: the SVG is well-formed XML whatever the file names
// hold, the PyMOL script loads the files and applies each region's motion, and
// output files are written under exactly the names given.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare_test_util.h"

namespace hingefit_test {
namespace {

// The lead byte gives the length n of a sequence, and the bytes after it must have the form
// 10xxxxxx. For Å, 0xc3 >> 5 is 6, so n is 2, and 0x85 & 0xc0 is 0x80, so it passes. An empty
// string passes too.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // n is 0 for a byte that cannot begin a sequence, such as 0xff. The second test catches a
    // sequence cut off by the end of the string before the loop below would read past it.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

/// Text may hold only the five named entities and character references.
bool valid_entities(const std::string& text) {
  for (size_t i = text.find('&'); i != std::string::npos; i = text.find('&', i + 1)) {
    const size_t end = text.find(';', i);
    if (end == std::string::npos) return false;
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") continue;
    // What is not a named entity must be '#' with at least one more character. "&#197;" gives the
    // name "#197", whose characters from index 1 on are checked; an 'x' is let through at index 1
    // alone.
    if (name.size() < 2 || name[0] != '#') return false;
    for (size_t k = 1; k < name.size(); k++)
      if (!std::isxdigit(static_cast<unsigned char>(name[k])) && !(k == 1 && name[k] == 'x')) return false;
  }
  return true;
}

/// A minimal well-formedness check: one root element, every tag closed in order,
/// attributes quoted and unique, text free of '<' and of stray '&'. Returns the
/// root's name, or "" with *p_error set.
std::string check_xml(const std::string& xml, std::string* p_error) {
  // Callers return the result of fail directly, so an error is the empty string together with a
  // message. On success *p_error is left untouched, so a caller passes in an empty string.
  auto fail = [&](const std::string& what, size_t at) {
    *p_error = what + " at byte " + std::to_string(at);
    return std::string();
  };
  if (!valid_utf8(xml)) return fail("not UTF-8", 0);
  // The elements still open, innermost last: an end tag must match the last one, and a name left
  // over at the end of the input was not closed.
  std::vector<std::string> open;
  std::string root;
  size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      // Without a further '<', find gives npos and min turns it into the end of the input, so
      // trailing text is checked as well and the loop then ends.
      const size_t next = std::min(xml.find('<', i), xml.size());
      const std::string text = xml.substr(i, next - i);
      if (!valid_entities(text)) return fail("bad entity in text", i);
      if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos)
        return fail("text outside the root", i);
      i = next;
      continue;
    }
    // These tests must come before the start-tag branch, which takes whatever else begins with '<'
    // and would find an empty name after "<?" or "</".
    if (xml.compare(i, 2, "<?") == 0) {
      const size_t end = xml.find("?>", i);
      if (end == std::string::npos || !root.empty()) return fail("bad declaration", i);
      i = end + 2;
    } else if (xml.compare(i, 4, "<!--") == 0) {
      const size_t end = xml.find("-->", i);
      if (end == std::string::npos) return fail("open comment", i);
      i = end + 3;
    } else if (xml.compare(i, 2, "</") == 0) {
      const size_t end = xml.find('>', i);
      if (end == std::string::npos) return fail("open end tag", i);
      const std::string name = xml.substr(i + 2, end - i - 2);
      if (open.empty() || open.back() != name) return fail("end tag </" + name + "> out of order", i);
      open.pop_back();
      i = end + 1;
    } else {
      size_t k = i + 1;
      while (k < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[k])) || xml[k] == ':' || xml[k] == '-'))
        k++;
      const std::string name = xml.substr(i + 1, k - i - 1);
      if (name.empty()) return fail("empty tag name", i);
      if (open.empty()) {
        if (!root.empty()) return fail("second root element", i);
        root = name;
      }
      std::vector<std::string> attributes;
      // Attributes are read one at a time instead of searching for the next '>', because a quoted
      // value may itself hold a '>'.
      while (true) {
        while (k < xml.size() && std::isspace(static_cast<unsigned char>(xml[k]))) k++;
        if (k >= xml.size()) return fail("open tag", i);
        if (xml[k] == '>' || xml.compare(k, 2, "/>") == 0) break;
        const size_t eq = xml.find('=', k);
        if (eq == std::string::npos) return fail("attribute without value", k);
        const std::string attribute = xml.substr(k, eq - k);
        if (attribute.empty() || attribute.find_first_of(" <>\"'") != std::string::npos)
          return fail("bad attribute", k);
        for (const std::string& a : attributes)
          if (a == attribute) return fail("repeated attribute " + attribute, k);
        attributes.push_back(attribute);
        // '=' may be the last byte of the input; '\0' then counts as a missing quote. In "<svg
        // x=1>" the byte is '1', which is refused the same way.
        const char quote = eq + 1 < xml.size() ? xml[eq + 1] : '\0';
        if (quote != '"' && quote != '\'') return fail("unquoted attribute", eq);
        const size_t close = xml.find(quote, eq + 2);
        if (close == std::string::npos) return fail("open attribute value", eq);
        const std::string value = xml.substr(eq + 2, close - eq - 2);
        if (value.find('<') != std::string::npos || !valid_entities(value)) return fail("bad attribute value", eq);
        k = close + 1;
      }
      // The loop above is left at '>' or "/>". A self-closed element has no end tag to wait for,
      // so it is not pushed; as the first element it still counts as the root.
      if (xml[k] == '>') {
        open.push_back(name);
        i = k + 1;
      } else {
        i = k + 2;
      }
    }
  }
  if (!open.empty()) return fail("<" + open.back() + "> never closed", xml.size());
  if (root.empty()) return fail("no root element", 0);
  return root;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) n++;
  return n;
}

TEST(ComparePlotXml, TheCheckerRefusesBrokenXml) {
  // Samples that break different rules of check_xml: without them a checker that accepts anything
  // would let the plot test below pass. "a < b" fails because '<' is followed by an empty tag
  // name.
  const char* kBroken[] = {
      "<svg><g></svg></g>", "<svg><text>a < b</text></svg>", "<svg x=1></svg>", "<svg a=\"1\" a=\"2\"/>",
      "<svg>AT&T</svg>",    "<svg></svg><svg></svg>",        "<svg><g>",        "text<svg/>",
  };
  for (const char* xml : kBroken) {
    std::string error;
    EXPECT_EQ(check_xml(xml, &error), "") << xml;
    EXPECT_NE(error, "") << xml;
  }
  std::string error;
  // The counterpart: a valid document with a declaration, single quotes, a comment, a self-closed
  // tag, both kinds of reference and a final newline, so that refusing everything does not pass
  // either.
  EXPECT_EQ(check_xml("<?xml version=\"1.0\"?>\n<svg a='1'><!-- c --><g/><text>&amp;&#197;</text></svg>\n", &error),
            "svg")
      << error;
}

TEST(ComparePlotXml, PlotsAreWellFormedSvg) {
  const std::string tmp = make_temp_dir();
  const std::string open = example_path("4ake_A_open.pdb");
  const std::string closed = example_path("1ake_A_closed.pdb");
  // Names that hold markup characters, quotes and a byte that is not UTF-8.
  const std::string odd = tmp + "/a&b<c>'q\".pdb";
  write_file(odd, read_file(example_path("4ake_A_ca.pdb")));
  const std::string not_utf8 = tmp + "/bad\xff.pdb";
  write_file(not_utf8, read_file(example_path("1ake_A_ca.pdb")));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // must appear in the SVG
    size_t bar_regions;
  };
  // The bar has k + 1 regions: 7 for k = 6 and 41 for -k 40, where 26 are left out of the list and
  // 15 remain. With --min-region 200 two regions would need 400 of the 214 residues, so there is
  // one.
  const Case kCases[] = {
      {"adenylate kinase",
       {"--max-rmsd", "1", open, closed},
       {">Rigid regions for k = 6 along the 214 paired residues of P</text>", "(k = 0..30 of 0..213)</text>",
        ">chosen k = 6</text>", ">limit 1 \xc3\x85 (--max-rmsd)</text>", ">1  A:1-29  (29, 1.020 \xc3\x85)</text>"},
       7},
      {"many regions",
       {"-k", "40", example_path("1ewt_apo_open.pdb") + ":A", example_path("1ewk_glu_closed-open.pdb") + ":A"},
       {"... and 26 more regions</text>", "(k = 0..90 of 0..447)</text>"},
       41},
      {"one region only", {"--min-region", "200", open, closed}, {">chosen k = 0</text>"}, 1},
      {"markup in a file name",
       {"--max-rmsd", "1", odd, not_utf8},
       {"a&amp;b&lt;c&gt;&apos;q&quot;.pdb", "bad?.pdb"},
       7},
  };
  // The cases write to the same plot.svg. The ASSERT on the status ends the test after a failed
  // run, so the plot of the case before is not read in its place.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string svg_path = tmp + "/plot.svg";
    std::vector<std::string> args = {"compare", "--plot", svg_path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult r = run_tools(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(svg_path);
    std::string error;
    EXPECT_EQ(check_xml(svg, &error), "svg") << error;
    for (const std::string& text : c.texts) EXPECT_NE(svg.find(text), std::string::npos) << text;
    // The bar has one rectangle per region, all of the bar's height.
    EXPECT_EQ(count_of(svg, "\" height=\"30.00\" fill=\"#"), c.bar_regions);
    EXPECT_EQ(count_of(svg, "<polyline "), 1u);
  }
}

TEST(ComparePymolScript, TheScriptLoadsBothFilesAndMovesEachRegion) {
  // Residue numbers shifted down by 20 in both files, so that some are negative.
  const std::string tmp = make_temp_dir();
  auto shifted = [&](const std::string& from, const std::string& to) {
    return edited_copy(from, to, [](std::string& line) {
      if (!is_atom_line(line) && !starts_with(line, "TER")) return true;
      char field[16];
      // "%4d" fills the four columns exactly: residue 1 becomes " -19" and 214 becomes " 194".
      // Text of another length would shift the coordinate columns behind it.
      std::snprintf(field, sizeof field, "%4d", residue_no_of(line) - 20);
      line.replace(22, 4, field);
      return true;
    });
  };
  // The apostrophe in the name would end a single-quoted Python string, so the script is expected
  // to hold it as \'.
  const std::string p = shifted(example_path("4ake_A_ca.pdb"), tmp + "/p's.pdb");
  const std::string q = shifted(example_path("1ake_A_ca.pdb"), tmp + "/q.pdb");
  const std::string script_path = tmp + "/view.pml";
  const std::string json_path = tmp + "/view.json";
  // One run writes both outputs, so the motions compared below come from the same comparison.
  CommandResult r = run_tools({"compare", "--pymol", script_path, "--json", json_path, p, q});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = read_file(script_path);
  const nlohmann::json doc = nlohmann::json::parse(read_file(json_path));

  EXPECT_EQ(script.rfind("# PyMOL script written by hingefit-tools compare", 0), 0u);
  EXPECT_NE(script.find("\npython\nfrom pymol import cmd\n"), std::string::npos);
  EXPECT_NE(script.find("\ncmd.load('" + tmp + "/p\\'s.pdb', 'hinge_P')\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\ncmd.load('" + tmp + "/q.pdb', 'hinge_Q')\n"), std::string::npos);
  EXPECT_NE(script.find("\nQ_CHAIN_NAME = 'A'\n"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 11), "python end\n");
  // Residue -19 is the first, compared with PyMOL's resi as it holds it.
  EXPECT_NE(script.find("['-19', '-18', "), std::string::npos);

  const nlohmann::json& regions = doc["regions"];
  // The newline in the pattern counts calls at the start of a line and passes over other mentions
  // of the function.
  ASSERT_EQ(count_of(script, "\nshow_region("), regions.size());
  // Each call ends with the region's rotation and shift, those of the document.
  size_t at = 0;
  for (size_t n = 0; n < regions.size(); n++) {
    SCOPED_TRACE("region " + std::to_string(n + 1));
    // The search goes on from the last motion, so the calls must stand in region order. The comma
    // after the number keeps region 1 from matching region 10.
    at = script.find("\nshow_region(" + std::to_string(n + 1) + ", ", at);
    ASSERT_NE(at, std::string::npos);
    const size_t motion = script.find("\n    [[", at);
    ASSERT_NE(motion, std::string::npos);
    double m[12];
    ASSERT_EQ(
        std::sscanf(script.c_str() + motion, " [[%lf, %lf, %lf], [%lf, %lf, %lf], [%lf, %lf, %lf]], [%lf, %lf, %lf])",
                    &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9], &m[10], &m[11]),
        12);
    // Both sides are narrowed to float, so digits beyond single precision do not count. Rotation
    // element (i, j) is m[3 * i + j], and the shift starts at m[9].
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++)
        EXPECT_EQ(static_cast<float>(m[3 * i + j]), regions[n]["rotation"][i][j].get<float>());
      EXPECT_EQ(static_cast<float>(m[9 + i]), regions[n]["shift"][i].get<float>());
    }
    at = motion;
  }
}

TEST(ComparePymolScript, InsertionCodesNameTheirResidues) {
  const std::string fab = example_path("1a0q_icode.pdb");
  const std::string script_path = make_temp_dir() + "/fab.pml";
  // With k = 0 the chain is one region, so no region boundary can split the run of residues
  // expected below.
  CommandResult r = run_tools({"compare", "--pymol", script_path, "-k", "0", fab + ":H", fab + ":H"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string script = read_file(script_path);
  EXPECT_NE(script.find("'51', '52', '52A', '53'"), std::string::npos);
  EXPECT_NE(script.find("\nP_CHAIN_NAME = 'H'\n"), std::string::npos);
}

TEST(CompareOutputFiles, NamesAreUsedAsGiven) {
  // No shell, no expansion: the names below are files of that exact name.
  const std::string tmp = make_temp_dir();
  // Run in the temporary directory, so that a shell would have made the file x there.
  const char* const names[] = {"$(touch x); y.json", "-", "~plot *.svg"};
  // A shell would run "$(touch x)", split at ';' and expand '~' and '*', and many programs take
  // "-" for standard output. The names are relative, so the files are looked for in tmp, where the
  // command runs.
  CommandResult r = run_command(HINGEFIT_TOOLS_BINARY,
                                {"compare", "--json", names[0], "--pymol", names[1], "--plot", names[2],
                                 example_path("4ake_A_ca.pdb"), example_path("1ake_A_ca.pdb")},
                                "", tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp + "/" + names[0]).rfind("{\n  \"format\": \"hingefit-tools compare\",", 0), 0u);
  EXPECT_EQ(read_file(tmp + "/" + names[1]).rfind("# PyMOL script", 0), 0u);
  EXPECT_EQ(read_file(tmp + "/" + names[2]).rfind("<?xml", 0), 0u);
  EXPECT_EQ(read_file(tmp + "/x"), "");
  // The report still goes to standard output.
  EXPECT_EQ(r.out.rfind("P: ", 0), 0u);
}

// The arrows of both scripts lie on the screw axes of the document and point along
// them; the regions take their domain's colour.
TEST(CompareScripts, ArrowsLieOnTheScrewAxes) {
  const std::string tmp = make_temp_dir();
  const std::string json_path = tmp + "/r.json", pml_path = tmp + "/v.pml", cxc_path = tmp + "/v.cxc";
  CommandResult r = run_tools({"compare", "--json", json_path, "--pymol", pml_path, "--chimerax", cxc_path,
                               example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(read_file(json_path));
  const std::string pml = read_file(pml_path);
  const std::string cxc = read_file(cxc_path);
  int arrows = 0;
  for (const nlohmann::json& domain : doc["domains"]) {
    if (domain["screw_axis"].is_null()) continue;
    arrows++;
    const int d = domain["domain"].get<int>();
    SCOPED_TRACE("domain " + std::to_string(d));
    double u[3], c[3];
    for (int a = 0; a < 3; a++) {
      u[a] = domain["screw_axis"]["direction"][a].get<double>();
      c[a] = domain["screw_axis"]["point"][a].get<double>();
    }
    // Distance of x from the axis: what is left of x - c without its part along u, which must have
    // length 1. With c at the origin and u = (0, 0, 1), the point (3, 4, 7) has along = 7 and
    // distance 5.
    auto off_axis = [&](const double x[3]) {
      double v[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
      const double along = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
      return std::sqrt(std::pow(v[0] - along * u[0], 2) + std::pow(v[1] - along * u[1], 2) +
                       std::pow(v[2] - along * u[2], 2));
    };
    double start[3], end[3];
    // ChimeraX: the shaft from the start to 80 % of the way, the head to the end.
    const std::string key = "shape cylinder fromPoint ";
    // The newline after the number keeps domain 2 from matching 20. The name follows the
    // coordinates, so the start of the command is found by searching backwards from it.
    const size_t at = cxc.find(" name screw_axis_" + std::to_string(d) + "\n");
    ASSERT_NE(at, std::string::npos);
    const size_t line = cxc.rfind(key, at);
    ASSERT_NE(line, std::string::npos);
    ASSERT_EQ(std::sscanf(cxc.c_str() + line + key.size(), "%lf,%lf,%lf toPoint %lf,%lf,%lf", &start[0], &start[1],
                          &start[2], &end[0], &end[1], &end[2]),
              6);
    EXPECT_LT(off_axis(start), 0.01);
    EXPECT_LT(off_axis(end), 0.01);
    // Two swapped ends would also lie on the axis. The projection on u shows that the arrow points
    // the right way and is longer than 1.
    EXPECT_GT((end[0] - start[0]) * u[0] + (end[1] - start[1]) * u[1] + (end[2] - start[2]) * u[2], 1.0);
    // PyMOL: the whole arrow, start and end.
    const std::string call = "show_axis(" + std::to_string(d) + ", [";
    const size_t p_at = pml.find(call);
    ASSERT_NE(p_at, std::string::npos);
    // The first list of the call is passed over. The start point follows the separator found here,
    // whose 8 characters are the 8 added below.
    const size_t points = pml.find("],\n    [", p_at);
    ASSERT_NE(points, std::string::npos);
    ASSERT_EQ(std::sscanf(pml.c_str() + points + 8, "%lf, %lf, %lf], [%lf, %lf, %lf]", &start[0], &start[1], &start[2],
                          &end[0], &end[1], &end[2]),
              6);
    EXPECT_LT(off_axis(start), 0.01);
    EXPECT_LT(off_axis(end), 0.01);
    EXPECT_GT((end[0] - start[0]) * u[0] + (end[1] - start[1]) * u[1] + (end[2] - start[2]) * u[2], 1.0);
  }
  // Guards the loop above, which would check nothing if no domain had an axis.
  EXPECT_EQ(arrows, 2);
  EXPECT_EQ(cxc.find("screw_axis_1"), std::string::npos);  // the reference domain has none
  // The CORE's three regions share one colour in both scripts.
  for (const char* region : {"1", "3", "5"}) {
    EXPECT_NE(pml.find(std::string("show_region(") + region + ", [0.529, 0.620, 0.741]"), std::string::npos) << region;
  }
  // The same colour in another notation: 0x87 / 255 = 0.529, 0x9e / 255 = 0.620, 0xbd / 255 =
  // 0.741. Region n is expected as model n + 2, so regions 1, 3 and 5 are #3, #5 and #7.
  for (const char* model : {"#3", "#5", "#7"}) {
    EXPECT_NE(cxc.find(std::string("color ") + model + " #879ebd\n"), std::string::npos) << model;
  }
}

}  // namespace
}  // namespace hingefit_test
