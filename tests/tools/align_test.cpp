// hingefit-tools align as a black box: the alignment it prints against the file it
// writes (the pairs it shows, measured directly on the moved atoms), its refusals,
// and batch --all-chains skipping chains that look unrelated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/compare_test_util.h"
#include "tools/tools_test_util.h"

namespace hingefit_test {
namespace {

/// The alignment blocks of align's output: P's and Q's gapped lines, the marks.
struct PrintedAlignment {
  std::string p, close, q, domains;
  std::vector<std::string> header;  ///< the lines before the blocks
};

PrintedAlignment parse_alignment(const std::string& out) {
  PrintedAlignment a;
  const std::vector<std::string> lines = split_lines(out);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); i++) a.header.push_back(lines[i]);
  for (; i + 4 < lines.size() + 1; i += 5) {
    if (i + 4 >= lines.size()) break;
    a.p += lines[i + 1].substr(2);
    a.close += lines[i + 2].substr(2);
    a.q += lines[i + 3].substr(2);
    a.domains += lines[i + 4].substr(2);
  }
  return a;
}

/// The header line that starts with the text.
std::string header_line(const PrintedAlignment& a, const std::string& start) {
  for (const std::string& line : a.header)
    if (starts_with(line, start)) return line;
  return "";
}

TEST(Align, PrintedPairsAreThoseOfTheWrittenFile) {
  const std::string open = example_path("4ake_A_ca.pdb");
  const std::string closed = example_path("1ake_A_ca.pdb");
  const std::string dir = make_temp_dir();
  LoadedPdb p(open);
  ASSERT_TRUE(p.ok());
  const std::vector<Point> p_points = p.model_points(0);
  for (const bool flexible : {false, true}) {
    SCOPED_TRACE(flexible ? "flexible" : "rigid");
    const std::string out_path = dir + (flexible ? "/flexible.pdb" : "/rigid.pdb");
    std::vector<std::string> args = {"align", open, closed, "-o", out_path};
    if (flexible) args.push_back("--flexible");
    const CommandResult r = run_tools(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const PrintedAlignment a = parse_alignment(r.out);
    EXPECT_EQ(header_line(a, "Rigid alignment: "),
              "Rigid alignment: 177 pairs, TM-score 0.6801 (normalised by P), 0.6801 (by Q)");
    EXPECT_EQ(header_line(a, "Flexible alignment: "),
              "Flexible alignment: 214 pairs in 3 domains, TM-score 0.9422 (by P), 0.9422 (by Q)");
    ASSERT_EQ(a.p.size(), a.q.size());
    ASSERT_EQ(a.close.size(), a.p.size());

    // Every pair, from the columns: the moved atoms of the written file measured
    // directly against P's give the marks and the count.
    LoadedPdb moved(out_path);
    ASSERT_TRUE(moved.ok());
    const std::vector<Point> q_points = moved.model_points(0);
    size_t i = 0, j = 0, pairs = 0, close = 0;
    for (size_t c = 0; c < a.p.size(); c++) {
      const bool in_p = a.p[c] != '-', in_q = a.q[c] != '-';
      if (in_p && in_q) {
        const bool near = distance(p_points[i], q_points[j]) < 5.0;
        EXPECT_EQ(a.close[c], near ? ':' : '.') << "column " << c;
        pairs++;
        close += near ? 1 : 0;
      } else {
        EXPECT_EQ(a.close[c], ' ');
      }
      i += in_p ? 1 : 0;
      j += in_q ? 1 : 0;
    }
    EXPECT_EQ(i, p_points.size());
    EXPECT_EQ(j, q_points.size());
    EXPECT_EQ(pairs, 214u);
    EXPECT_EQ(header_line(a, "Within 5 A"),
              std::string("Within 5 A after the ") + (flexible ? "fit of each domain" : "fit of all pairs") + ": " +
                  std::to_string(close) + " pairs");
    // Domain by domain, every residue of this one protein falls into place.
    if (flexible) {
      EXPECT_EQ(close, 214u);
    } else {
      EXPECT_LT(close, 180u);
    }
  }
}

TEST(Align, RefusedCallsGiveOneLineAndStatusOne) {
  const std::string open = example_path("4ake_A_ca.pdb");
  const std::string mb = data_path("align/1mbn_myoglobin_ca.pdb");
  const std::string ubq = data_path("align/1ubq_water_ca.pdb");
  const std::string pre = "hingefit-tools: align: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {"one side", {"align", open}, pre + "missing arguments (usage: hingefit-tools align [options] P.pdb[:CHAIN] Q.pdb[:CHAIN])\n"},
      {"output over an input", {"align", open, open, "-o", open}, ""},
      {"unrelated", {"align", mb, ubq}, pre + "P and Q look unrelated: TM-score 0.331"},
      {"an option of compare", {"align", "--pair", "number", open, open}, pre + "unknown option '--pair'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_tools(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(pre, 0), 0u) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // --allow-unrelated aligns them all the same, with a warning in the output.
  const CommandResult r = run_tools({"align", "--allow-unrelated", mb, ubq});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nWarning: P and Q look unrelated"), std::string::npos) << r.out;
}

TEST(Align, BatchOfAllChainsSkipsUnrelatedPairs) {
  // Myoglobin (A), hemoglobin alpha (B) and ubiquitin (U): the globins pair by
  // structure, ubiquitin with neither.
  const std::string file = data_path("align/globins_ubiquitin_ca.pdb");
  const std::string dir = make_temp_dir();
  const CommandResult r = run_tools({"batch", "--all-chains", file, "--summary", dir + "/summary.tsv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "hingefit-tools: batch: 2 of 3 chain pairs skipped: the chains look unrelated\n");
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"method\":\"structure\""), std::string::npos);
  EXPECT_EQ(split_lines(read_file(dir + "/summary.tsv")).size(), 2u);
  // Named pairs of a manifest are never skipped: an unrelated one is an error line.
  write_file(dir + "/m.txt", file + ":A " + file + ":U\n");
  const CommandResult m = run_tools({"batch", dir + "/m.txt"});
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.out.find("look unrelated"), std::string::npos) << m.out;
}

}  // namespace
}  // namespace hingefit_test
