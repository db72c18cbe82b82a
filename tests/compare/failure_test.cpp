// Failures of the compare library's entry points carry a kind chosen where the step
// failed, beside the message the command prints; and two point sets run the same
// analysis as the files they came from.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "support/run_command.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

TEST(CompareFailure, EachStepFailsByItsKind) {
  const std::string open = example("4ake_A_ca.pdb"), closed = example("1ake_A_ca.pdb");
  const std::string missing = data("no_such_file.pdb");
  struct Case {
    const char* name;
    std::string p, q;
    long long k;
    std::optional<std::string> json;
    FailureKind kind;
    int error_number;
    const char* message_start;
  };
  const Case kCases[] = {
      {"a missing file", open, missing, -1, {}, FailureKind::kUnreadableFile, ENOENT, "cannot open '"},
      {"a folder", open, data("driver_cli_dir"), -1, {}, FailureKind::kUnreadableFile, EISDIR, ""},
      {"an atom line the reader refuses", data("tools_bad_atom.pdb"), closed, -1, {}, FailureKind::kBadInput, 0, ""},
      {"a bad number of hinges", open, closed, -2, {}, FailureKind::kBadInput, 0, "bad number of hinges -2"},
      {"an output over an input", open, closed, -1, closed, FailureKind::kOutputRefused, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CompareRequest request;
    request.p_path = c.p;
    request.q_path = c.q;
    request.choice.requested_k = c.k;
    request.json_path = c.json;
    CompareResult result;
    Failure failure;
    ASSERT_FALSE(run_compare_request(request, &result, &failure));
    EXPECT_EQ(failure_kind_name(failure.kind), std::string(failure_kind_name(c.kind)));
    EXPECT_EQ(failure.error_number, c.error_number);
    if (c.kind == FailureKind::kUnreadableFile) {
      EXPECT_EQ(failure.path, c.q);
    }
    EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.rfind(c.message_start, 0), 0u) << failure.message;
    // The reason form is the notes, then the message: what the command prints.
    std::string reason;
    ASSERT_FALSE(run_compare_request(request, &result, &reason));
    EXPECT_EQ(reason, failure.notes + failure.message);
  }
  // The reader's own lines stand apart from the message, each ending its line.
  CompareRequest request;
  request.p_path = data("tools_bad_atom.pdb");
  request.q_path = closed;
  CompareResult result;
  Failure failure;
  ASSERT_FALSE(run_compare_request(request, &result, &failure));
  EXPECT_FALSE(failure.notes.empty());
  EXPECT_EQ(failure.notes.back(), '\n');
}

TEST(CompareFailure, PointSetsRunTheAnalysisOfTheirFiles) {
  CompareRequest request;
  request.p_path = example("4ake_A_ca.pdb");
  request.q_path = example("1ake_A_ca.pdb");
  request.choice.by_max_rmsd = TRUE;
  CompareResult files;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request, &files, &reason)) << reason;
  std::vector<Coordinates> p, q;
  for (size_t t = 0; t < files.pairing.p_index.size(); t++) {
    p.push_back(files.p.residues[static_cast<size_t>(files.pairing.p_index[t])].position);
    q.push_back(files.q.residues[static_cast<size_t>(files.pairing.q_index[t])].position);
  }
  CompareResult points;
  Failure failure;
  ASSERT_TRUE(run_compare_points(p, q, request.choice, 1, &points, &failure)) << failure.message;
  EXPECT_EQ(points.analysis.rmsdh, files.analysis.rmsdh);
  EXPECT_EQ(points.analysis.k, files.analysis.k);
  ASSERT_EQ(points.analysis.regions.size(), files.analysis.regions.size());
  for (size_t r = 0; r < files.analysis.regions.size(); r++) {
    EXPECT_EQ(points.analysis.regions[r].first, files.analysis.regions[r].first);
    EXPECT_EQ(points.analysis.regions[r].last, files.analysis.regions[r].last);
  }
  // The residues of a point set are numbered from 1 on a blank chain.
  EXPECT_EQ(compare_residue_label(points.p.residues[9]), "10");

  // Sets of different lengths, and a choice out of range, are bad input.
  q.pop_back();
  EXPECT_FALSE(run_compare_points(p, q, request.choice, 1, &points, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kBadInput);
  q.push_back(q.back());
  CompareChoice choice;
  choice.min_region = 0;
  EXPECT_FALSE(run_compare_points(p, q, choice, 1, &points, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kBadInput);
  EXPECT_EQ(failure.message, "bad least region length 0");
}

}  // namespace
}  // namespace hingefit_test
