// The check that two chains are related runs beside the analysis of their pairs: its
// figures, its refusals and the analysis's own failures must be those of one thread
// doing one step after the other, whatever the threads, and the command's refusals
// keep their words and status.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/structure_align.h"
#include "support/run_command.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

/// Everything a comparison gives back: the failure's kind and words, or the whole
/// JSON document (every figure of the pairing and the analysis, to the last digit).
struct Outcome {
  BOOL done = FALSE;
  std::string failure;
  BOOL unrelated = FALSE;
  std::string document;
};

Outcome compare_with(CompareRequest request, INT n_threads, const std::atomic<bool>* p_cancel = nullptr) {
  request.n_threads = n_threads;
  request.p_cancel = p_cancel;
  CompareResult result;
  Failure failure;
  Outcome outcome;
  outcome.done = run_compare_request(request, &result, &failure);
  outcome.unrelated = result.pairing.unrelated;
  if (!outcome.done) {
    outcome.failure = std::string(failure_kind_name(failure.kind)) + ": " + failure_text(failure);
  } else {
    EXPECT_TRUE(make_compare_json(result, &outcome.document));
  }
  return outcome;
}

CompareRequest request_for(const std::string& p, const std::string& q, ComparePairMethod pair) {
  CompareRequest request;
  split_compare_argument(p.c_str(), &request.p_path, &request.p_chain_named, &request.p_chain);
  split_compare_argument(q.c_str(), &request.q_path, &request.q_chain_named, &request.q_chain);
  request.pair = pair;
  return request;
}

TEST(RelatednessBeside, SameOutcomeOnOneThreadAndOnSeveral) {
  const std::string open = example("4ake_A_ca.pdb"), closed = example("1ake_A_ca.pdb");
  const std::string mb = data("align/1mbn_myoglobin_ca.pdb"), ubq = data("align/1ubq_water_ca.pdb");
  const std::string hb = data("align/1dke_hemoglobin_ca.pdb");
  const std::string unrelated = "bad input: P and Q look unrelated: TM-score 0.331 normalised by the shorter chain";
  struct Case {
    const char* name;
    CompareRequest request;
    const char* failure;  ///< how the failure's text begins ("": none)
  };
  std::vector<Case> cases = {
      {"one protein by number", request_for(open, closed, ComparePairMethod::kAuto), ""},
      {"kin by sequence, shuffles aligned", request_for(hb + ":A", hb + ":B", ComparePairMethod::kSequence), ""},
      {"unrelated by structure", request_for(mb, ubq, ComparePairMethod::kAuto), unrelated.c_str()},
      {"unrelated by number", request_for(mb, ubq, ComparePairMethod::kNumber), "bad input: P and Q look unrelated"},
      {"kin sequences, pairs by number that do not superpose",
       request_for(open, data("1ake_A_ca_plus100.pdb"), ComparePairMethod::kNumber),
       "bad input: the pairs by number do not superpose as one protein: TM-score 0.125"},
  };
  Case allowed = {"unrelated allowed", request_for(mb, ubq, ComparePairMethod::kAuto), ""};
  allowed.request.allow_unrelated = TRUE;
  cases.push_back(allowed);
  // The residues asked for restrict the analysis's pairs, not the check's.
  Case ranges = {"residues of P", request_for(open, closed, ComparePairMethod::kAuto), ""};
  ranges.request.residues = "10-120";
  cases.push_back(ranges);
  // The analysis's own failure stands when the chains are related, the refusal when
  // they are not, whatever the analysis made of the pairs meanwhile.
  Case too_long = {"regions longer than the chain", request_for(open, closed, ComparePairMethod::kAuto),
                   "bad input: --min-region 215 exceeds the 214 paired residues"};
  too_long.request.choice.min_region = 215;
  cases.push_back(too_long);
  Case both = {"unrelated, regions longer than the chain", request_for(mb, ubq, ComparePairMethod::kAuto),
               unrelated.c_str()};
  both.request.choice.min_region = 1000;
  cases.push_back(both);
  Case bad_range = {"unrelated, a range of no residue", request_for(mb, ubq, ComparePairMethod::kAuto),
                    unrelated.c_str()};
  bad_range.request.residues = "500-600";
  cases.push_back(bad_range);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one = compare_with(c.request, 1);
    EXPECT_EQ(one.done, c.failure[0] == '\0');
    EXPECT_EQ(one.failure.rfind(c.failure, 0), 0u) << one.failure;
    if (!one.done) {
      EXPECT_EQ(one.failure.find('\n'), std::string::npos) << one.failure;
    }
    for (INT n_threads : {2, 4, 0}) {
      SCOPED_TRACE(n_threads);
      const Outcome several = compare_with(c.request, n_threads);
      EXPECT_EQ(several.done, one.done);
      EXPECT_EQ(several.failure, one.failure);
      EXPECT_EQ(several.unrelated, one.unrelated);
      EXPECT_EQ(several.document, one.document);
    }
  }
}

TEST(RelatednessBeside, AStopAskedForEndsTheAnalysisButNotARefusal) {
  // Asked to stop before anything ran: related chains are "interrupted", unrelated
  // ones still refused, as when the check came first.
  const std::atomic<bool> stopped{true};
  const CompareRequest related =
      request_for(example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb"), ComparePairMethod::kAuto);
  const CompareRequest refused = request_for(data("align/1mbn_myoglobin_ca.pdb"), data("align/1ubq_water_ca.pdb"),
                                             ComparePairMethod::kAuto);
  for (INT n_threads : {1, 2, 0}) {
    SCOPED_TRACE(n_threads);
    EXPECT_EQ(compare_with(related, n_threads, &stopped).failure, "bad input: interrupted");
    EXPECT_EQ(compare_with(refused, n_threads, &stopped).failure.rfind("bad input: P and Q look unrelated", 0), 0u);
  }
}

TEST(RelatednessBeside, TMScoreSearchGivesTheSameBitsOnAnyThreads) {
  // The search's starts are shared out over the threads and the first of the highest
  // taken in their order: one thread and several find the same superposition.
  CompareResult result;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request_for(example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb"),
                                              ComparePairMethod::kNumber),
                                  &result, &reason))
      << reason;
  std::vector<double> p, q;
  for (const CompareResidue& r : result.p.residues)
    for (int a = 0; a < 3; a++) p.push_back(static_cast<double>(r.position.c[a]));
  for (const CompareResidue& r : result.q.residues)
    for (int a = 0; a < 3; a++) q.push_back(static_cast<double>(r.position.c[a]));
  const ComparePairing& pairs = result.pairing;
  const INT n = static_cast<INT>(pairs.p_index.size());
  auto search = [&](INT n_threads, INT step, AlignMotion* p_motion) {
    const AlignThreadsScope scope(n_threads);
    return optimise_tm_score(p.data(), q.data(), pairs.p_index.data(), pairs.q_index.data(), n, n, p_motion, step);
  };
  for (INT step : {1, 5}) {
    SCOPED_TRACE(step);
    AlignMotion alone;
    const double tm = search(1, step, &alone);
    // The check's own search starts every n / 40 pairs.
    if (step == 5) {
      EXPECT_EQ(tm, result.pairing.tm_p);
    }
    for (INT n_threads : {2, 3, 7}) {
      AlignMotion shared;
      EXPECT_EQ(search(n_threads, step, &shared), tm) << n_threads;
      for (int a = 0; a < 3; a++) {
        EXPECT_EQ(shared.shift[a], alone.shift[a]);
        for (int b = 0; b < 3; b++) EXPECT_EQ(shared.rotation[a][b], alone.rotation[a][b]);
      }
    }
  }
}

TEST(RelatednessBeside, CommandRefusesWithTheSameWordsAndStatus) {
  // The messages as the command gave them when the check ran before the analysis.
  const std::string mb = data("align/1mbn_myoglobin_ca.pdb"), ubq = data("align/1ubq_water_ca.pdb");
  const std::string pre = "hingefit-tools: compare: ";
  const std::string unrelated =
      pre + "P and Q look unrelated: TM-score 0.331 normalised by the shorter chain (below 0.5: no fold shared for "
            "certain), sequence identity 3.9% over the shorter chain with an alignment score 0.2 standard deviations "
            "above shuffled sequences (below 3: no better than chance) (give --allow-unrelated to compare them all "
            "the same)\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {"unrelated", {mb, ubq}, unrelated},
      {"unrelated, regions longer than the chain", {"--min-region", "1000", mb, ubq}, unrelated},
      {"kin sequences, pairs that do not superpose",
       {"--pair", "number", example("4ake_A_ca.pdb"), data("1ake_A_ca_plus100.pdb")},
       pre + "the pairs by number do not superpose as one protein: TM-score 0.125 normalised by the shorter chain "
             "(below 0.3), though the sequences align 96.5 standard deviations above shuffled ones (identity 2.8% "
             "over the shorter chain); pair them another way (--pair sequence or --pair structure), or give "
             "--allow-unrelated to compare these pairs all the same\n"},
      {"unrelated, small ranges",
       {"--pair", "sequence", "--residues", "1-40", mb, ubq},
       pre + "P and Q look unrelated: TM-score 0.138 normalised by the shorter chain (below 0.3: no fold in common), "
             "sequence identity 23.7% over the shorter chain with an alignment score 0.2 standard deviations above "
             "shuffled sequences (below 3: no better than chance) (give --allow-unrelated to compare them all the "
             "same)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"compare"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = run_command(HINGEFIT_TOOLS_BINARY, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace hingefit_test
