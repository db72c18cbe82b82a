// The compare library called directly: a request on the adenylate kinase pair against
// an independent double-precision check of its regions and motions, and every
// failure handed back as a reason with nothing printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "io/io_guards.h"
#include "compare/structure_file.h"
#include "support/run_command.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

// Sets only the two paths and leaves every other field at its default. The failure cases start
// from this request and alter it, so it has to be valid as it stands: otherwise a case could fail
// for a reason other than the change it makes.
CompareRequest adk_ca_request() {
  CompareRequest request;
  request.p_path = example("4ake_A_ca.pdb");
  request.q_path = example("1ake_A_ca.pdb");
  return request;
}

/// Squared distance, in double precision, of P's point and Q's point moved by the motion.
double moved_square(const Coordinates& p, Coordinates q, const CompareRegion& region) {
  RotMatrix rotation = region.rotation;
  Coordinates shift = region.shift;
  double d2 = 0.0;
  // The shift is added before the rotation, so the moved point is R(q + shift), not Rq + shift.
  // With a quarter turn about z and a shift of (1, 0, 0), the origin goes to (0, 1, 0), while the
  // other order would leave it at (1, 0, 0).
  const double moved[3] = {
      static_cast<double>(q.c[0]) + shift.c[0], static_cast<double>(q.c[1]) + shift.c[1],
      static_cast<double>(q.c[2]) + shift.c[2]};
  for (int i = 0; i < 3; i++) {
    double x = 0.0;
    // Row i of the matrix times the shifted point as a column; swapping the indices would apply
    // the inverse rotation. The cast comes before the product, so the product is formed in double
    // precision.
    for (int j = 0; j < 3; j++) x += static_cast<double>(rotation.r[i][j]) * moved[j];
    d2 += (x - p.c[i]) * (x - p.c[i]);
  }
  return d2;
}

TEST(CompareRequest, RegionsAndMotionsAgreeWithTheMovedPoints) {
  CompareRequest request = adk_ca_request();
  request.choice.requested_k = 4;
  CompareResult result;
  std::string reason;
  // Both captures are ended before the ASSERT on the outcome, because a failed ASSERT returns from
  // the test at once and would leave the streams captured.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const BOOL done = run_compare_request(request, &result, &reason);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(done) << reason;

  const CompareAnalysis& an = result.analysis;
  ASSERT_EQ(an.n, 214);
  // A hinge lies between two neighbouring pairs, so 214 pairs leave room for 213 at most.
  EXPECT_EQ(an.max_k, 213);
  EXPECT_EQ(an.k, 4);
  EXPECT_EQ(an.rule, CompareRule::kRequested);
  // Four hinges cut the chain into five regions. This is an ASSERT because front() and back()
  // below need a vector that is not empty.
  ASSERT_EQ(an.regions.size(), 5u);
  EXPECT_EQ(an.regions.front().first, 0);
  EXPECT_EQ(an.regions.back().last, 213);
  // Each region's motion, applied to its Q points, gives the region's RMSD; together
  // the regions give RMSDh(4). Single-precision sums against a double-precision
  // measure: they agree to a few thousandths of an angstrom, where a wrong motion
  // would miss by angstroms.
  double pooled = 0.0;
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    // Each region starts right after the one before it. Together with the first start at 0 and the
    // last end at 213, this shows that the regions cover every pair once, without gap or overlap.
    if (r > 0) {
      EXPECT_EQ(region.first, an.regions[r - 1].last + 1);
    }
    double sum = 0.0;
    // The bounds count pairs, not residues, and last is inclusive. The pairing turns t into an
    // index into each structure's own residue list, and the two indices need not be equal.
    for (INT t = region.first; t <= region.last; t++) {
      const size_t tt = static_cast<size_t>(t);
      sum += moved_square(result.p.residues[static_cast<size_t>(result.pairing.p_index[tt])].position,
                          result.q.residues[static_cast<size_t>(result.pairing.q_index[tt])].position, region);
    }
    pooled += sum;
    // The length is last - first + 1 because both ends belong to the region: pairs 0 to 9 are ten
    // points.
    EXPECT_NEAR(std::sqrt(sum / (region.last - region.first + 1)), region.rmsd, 5e-3) << "region " << r;
  }
  // The squares are pooled over all pairs before the root is taken; averaging the regional RMSDs
  // would give another number. Regions of 10 and 30 points with RMSDs 1 and 2 pool to sqrt((10 +
  // 120) / 40), about 1.80, where the plain mean is 1.5. The index into rmsdh is the number of
  // hinges itself, so entry 4 belongs to k = 4.
  EXPECT_NEAR(std::sqrt(pooled / an.n), an.rmsdh[4], 5e-3);
  // More hinges never fit worse.
  for (size_t k = 1; k < an.rmsdh.size(); k++) EXPECT_LE(an.rmsdh[k], an.rmsdh[k - 1] + 1e-4f) << k;
}

TEST(CompareRequest, JsonOfARequestIsTheDocumentOfItsResult) {
  CompareRequest request = adk_ca_request();
  request.choice.by_max_rmsd = TRUE;
  request.choice.max_rmsd = 2.0;
  std::string from_request;
  std::string reason;
  // The comparison is run twice, once inside this call and once below, and the two texts must
  // match in full. Anything in the document that varied from run to run would break this test.
  ASSERT_TRUE(make_compare_request_json(request, &from_request, &reason)) << reason;
  CompareResult result;
  ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
  std::string from_result;
  ASSERT_TRUE(make_compare_json(result, &from_result));
  EXPECT_EQ(from_request, from_result);
}

TEST(CompareRequest, FailuresComeBackAsReasonsAndNothingIsPrinted) {
  const std::string bad_atom = data("tools_bad_atom.pdb");
  const std::string missing = example("missing.pdb");
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. That is why
    // some of them build their paths again from the directory macros instead of using the strings
    // above.
    void (*change)(CompareRequest*);
    std::string reason;
  };
  const std::string p = example("4ake_A_ca.pdb");
  const std::string q = example("1ake_A_ca.pdb");
  std::string no_chain = "no chain 'Z' in model 1 of '";
  no_chain.append(p).append("' (its chains: 'A')");
  // The reasons are compared in full, so a change to the wording of a message has to be made here
  // too. The last row asks for 215, one more than the 214 pairs, and so sits just past the limit.
  const std::vector<Case> cases = {
      {"k below -1", [](CompareRequest* r) { r->choice.requested_k = -2; }, "bad number of hinges -2"},
      {"limit not a number", [](CompareRequest* r) { r->choice.max_rmsd = std::nan(""); }, "bad RMSD limit nan"},
      {"no region", [](CompareRequest* r) { r->choice.min_region = 0; }, "bad least region length 0"},
      {"no domain", [](CompareRequest* r) { r->choice.domains.min_domain = 0; }, "bad least domain size 0"},
      {"rotation above a half turn", [](CompareRequest* r) { r->choice.domains.min_rotation_deg = 200.0; },
       "bad least rotation 200 (0 to 180 degrees)"},
      {"motion not a number", [](CompareRequest* r) { r->choice.domains.min_motion = std::nan(""); },
       "bad least motion nan (times the noise, at least 0)"},
      {"level 1", [](CompareRequest* r) { r->choice.domains.significance = 1.0; },
       "bad significance level 1 (between 0 and 1)"},
      {"model 0", [](CompareRequest* r) { r->p_model = 0; }, "bad model number 0 (models count from 1)"},
      {"Q's model 0", [](CompareRequest* r) { r->q_model = 0; }, "bad model number 0 (models count from 1)"},
      {"bad residue range", [](CompareRequest* r) { r->residues = "10..20"; },
       "bad residue range '10..20' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"range of another chain", [](CompareRequest* r) { r->residues = "B:1-5"; },
       "residue range 'B:1-5' names chain 'B', but P is chain 'A'"},
      {"empty atom name", [](CompareRequest* r) { r->atom_name = ""; },
       "atom name '' must have 1 to 4 characters"},
      {"empty output name", [](CompareRequest* r) { r->plot_path = ""; }, "an output file name is empty"},
      {"same output twice",
       [](CompareRequest* r) {
         // The folder is not there either, but the expected reason is the clash of names: the two
         // outputs have to be compared before either is opened.
         r->json_path = "/nonexistent/x";
         r->plot_path = "/nonexistent/x";
       },
       "two outputs name the same file '/nonexistent/x'"},
      {"output replaces an input", [](CompareRequest* r) { r->pymol_path = r->q_path; },
       "output '" + q + "' would replace the input '" + q + "'"},
      {"missing file", [](CompareRequest* r) { r->q_path = std::string(HINGEFIT_EXAMPLES_DIR) + "/missing.pdb"; },
       "cannot open '" + missing + "': No such file or directory"},
      {"unreadable ATOM line", [](CompareRequest* r) { r->p_path = std::string(HINGEFIT_TEST_DATA_DIR) + "/tools_bad_atom.pdb"; },
       "Failed processing ATOM line\nerror in reading '" + bad_atom + "'"},
      {"no such chain",
       [](CompareRequest* r) {
         r->p_chain_named = TRUE;
         r->p_chain.assign(1, 'Z');
       },
       no_chain},
      {"no such model", [](CompareRequest* r) { r->p_model = 2; }, "'" + p + "' has no model 2 (it has 1)"},
      {"regions too long", [](CompareRequest* r) { r->choice.min_region = 215; },
       "--min-region 215 exceeds the 214 paired residues"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each case, so that one case's change does not carry over into the next.
    CompareRequest request = adk_ca_request();
    c.change(&request);
    CompareResult result;
    std::string reason;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const BOOL done = run_compare_request(request, &result, &reason);
    // Both streams are released before the first expectation, since gtest reports its own failures
    // on stdout and they would otherwise end up in the captured text.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(done);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
}

TEST(StructureFile, ReaderMessagesLeadTheReasonAndTheStoreIsUnchanged) {
  StoreGuard store;
  std::string reason;
  ASSERT_TRUE(load_structure_file(example("4ake_A_ca.pdb").c_str(), &store.database, &reason)) << reason;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_structure_file(data("tools_bad_atom.pdb").c_str(), &store.database, &reason));
  EXPECT_FALSE(load_structure_file(data("mmcif_truncated.cif").c_str(), &store.database, &reason));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // same string served the failed load before this one, and its text must be gone.
  EXPECT_EQ(reason.rfind("error in reading '" + data("mmcif_truncated.cif") + "': ", 0), 0u) << reason;
  // The first failure's reason holds a newline after the reader's message, as the table above
  // shows, so a newline here would mean leftovers from it.
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  // One good load and two failed ones: a failed load must not leave a partial entry behind.
  EXPECT_EQ(store.database.n_data, 1);
  // The reader itself, called as the hingefit command calls it, still prints.
  FilePtr fp(std::fopen(data("tools_bad_atom.pdb").c_str(), "r"));
  ASSERT_TRUE(fp);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_pdb_database(fp.get(), &store.database));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed processing ATOM line\n");
  EXPECT_EQ(store.database.n_data, 1);
}

TEST(StructureFile, SavedDataReadsBackTheSame) {
  StoreGuard store;
  std::string reason;
  ASSERT_TRUE(load_structure_file(example("2k39_nmr_truncated.cif").c_str(), &store.database, &reason)) << reason;
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/saved.pdb";
  ASSERT_TRUE(save_structure_file(path.c_str(), &store.database.data[0], &reason)) << reason;
  // Loads into the same store, so the original is entry 0 and the copy read back is entry 1.
  ASSERT_TRUE(load_structure_file(path.c_str(), &store.database, &reason)) << reason;
  // The references are taken after the last load, so they hold even if a load moves the array.
  const PDBData& a = store.database.data[0];
  const PDBData& b = store.database.data[1];
  ASSERT_EQ(a.n_models, b.n_models);
  for (INT m = 0; m < a.n_models; m++) {
    // The counts must agree before the loop goes on, because a's count is used to index b's list
    // as well.
    ASSERT_EQ(a.models[m].n_atoms, b.models[m].n_atoms);
    for (INT i = 0; i < a.models[m].n_atoms; i++) {
      for (int c = 0; c < 3; c++) {
        // Exact equality, with no tolerance. PDB coordinates are written with three decimals, so
        // this suits input that has no more than three; a finer value would come back rounded.
        EXPECT_EQ(a.models[m].coordinates_list.list[i].c[c], b.models[m].coordinates_list.list[i].c[c]);
      }
    }
  }
  EXPECT_FALSE(save_structure_file((dir + "/no/such/folder.pdb").c_str(), &store.database.data[0], &reason));
  EXPECT_EQ(reason, "cannot open '" + dir + "/no/such/folder.pdb' for writing: No such file or directory");
  // The file goes first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace hingefit_test
