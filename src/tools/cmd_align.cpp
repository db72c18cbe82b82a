// align: two chains aligned by their structures alone (the pairing compare's
// --pair structure makes), printed as an alignment with its scores, and Q written
// superposed onto P, as one body or domain by domain.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// Columns of the alignment a block.
constexpr size_t kBlockWidth = 60;

// Each entry holds the name that find_tool_option looks up, a second spelling or null, and the
// placeholder for the option's value, null for a plain flag. Here -o stands in the first field, so
// run_align asks for it by that name, where batch asks for --output. The help text in
// kAlignCommand repeats these names by hand, so change both together.
const ToolOption kAlignOptions[] = {
    {"-o", nullptr, "FILE"},
    {"--flexible", nullptr, nullptr},
    {"--allow-unrelated", nullptr, nullptr},
    {"--model", nullptr, "N"},
    {"--p-model", nullptr, "N"},
    {"--q-model", nullptr, "N"},
    {"--min-domain", nullptr, "N"},
    {"--min-rotation", nullptr, "DEG"},
    {"--min-motion", nullptr, "X"},
    {"--significance", nullptr, "LEVEL"},
};

// The view must have been made from this same result, since the figures come from both. The text
// goes wherever fp leads, and run_align captures it in memory first.
void fprint_alignment(FILE* fp, const CompareResult& result, const CompareAlignmentView& view) {
  const ComparePairing& pairing = result.pairing;
  // Names from the files (and the file names) print escaped, as in compare's report.
  std::fprintf(fp, "P: %s, chain '%s': %zu residues\n", escape_control_bytes(result.p.path).c_str(),
               escape_control_bytes(result.p.chain_name).c_str(), result.p.residues.size());
  std::fprintf(fp, "Q: %s, chain '%s': %zu residues\n", escape_control_bytes(result.q.path).c_str(),
               escape_control_bytes(result.q.chain_name).c_str(), result.q.residues.size());
  std::fprintf(fp, "Rigid alignment: %d pairs, TM-score %.4f (normalised by P), %.4f (by Q)\n", pairing.n_rigid_aligned,
               pairing.tm_p, pairing.tm_q);
  // The domain count comes from the view's motions and is printed without --flexible too. Only a
  // count of exactly 1 drops the plural s, so 0 prints as "0 domains".
  std::fprintf(fp, "Flexible alignment: %d pairs in %zu domain%s, TM-score %.4f (by P), %.4f (by Q)\n",
               pairing.n_aligned, view.domain_motions.size(), view.domain_motions.size() == 1 ? "" : "s",
               pairing.flexible_tm_p, pairing.flexible_tm_q);
  // Both identities are stored as fractions, hence the factor 100: 0.253 prints as 25.3%.
  std::fprintf(fp,
               "Aligned: %d pairs, RMSD %.2f A after one fit, sequence identity %.1f%% of the pairs, %.1f%% of "
               "the shorter chain\n",
               pairing.n_aligned, pairing.aligned_rmsd, 100.0 * pairing.aligned_identity, 100.0 * pairing.identity);
  // The count depends on which fit the view was made with, so the label follows view.flexible and
  // not the pairing.
  std::fprintf(fp, "Within 5 A after the %s: %d pairs\n", view.flexible ? "fit of each domain" : "fit of all pairs",
               view.n_close);
  if (pairing.allowed_unrelated) {
    std::fprintf(fp,
                 "Warning: P and Q look unrelated (TM-score %.3f by the shorter chain); aligned as "
                 "--allow-unrelated asks\n",
                 pairing.tm_shorter);
  }
  std::fprintf(fp, "(':' a pair within 5 A, '.' another pair; the digit below: the pair's domain)\n");
  // c is the first column of a block, and substr cuts the last block short: 130 columns give
  // blocks at 0, 60 and 120, the last 10 wide. The other three lines must be as long as p_line,
  // because substr throws when its start lies past the end. An empty alignment prints no block.
  for (size_t c = 0; c < view.p_line.size(); c += kBlockWidth) {
    // The two blanks before the mark and domain lines match the width of "P " and "Q ", which
    // keeps each mark under its residue.
    std::fprintf(fp, "\nP %s\n  %s\nQ %s\n  %s\n", view.p_line.substr(c, kBlockWidth).c_str(),
                 view.close_line.substr(c, kBlockWidth).c_str(), view.q_line.substr(c, kBlockWidth).c_str(),
                 view.domain_line.substr(c, kBlockWidth).c_str());
  }
}

/// Q's file with every atom moved: with flexible, an atom of a residue of Q's chosen
/// chains by that residue's domain, any other atom by the reference domain; else
/// all by the superposition of all pairs.
BOOL write_moved_q(const ToolCommand& command, const char* path, const CompareResult& result,
                   const CompareAlignmentView& view, BOOL flexible) {
  // The atoms moved below belong to this store, so it has to live until save_pdb_data has
  // returned.
  StoreGuard store;
  if (!load_pdb_file(command, result.q.path.c_str(), &store.database)) return FALSE;
  // The file just loaded is the last entry of the database.
  PDBData* data = &store.database.data[store.database.n_data - 1];
  // The key needs all three parts: chains may repeat residue numbers, and inserted residues such
  // as 52 and 52A differ only in the insertion code.
  std::map<std::tuple<std::string, INT, CHAR>, INT> domain_of;
  // view.q_domain runs parallel to result.q.residues. If two residues had the same key, the later
  // one's domain would stand.
  for (size_t j = 0; j < result.q.residues.size(); j++) {
    const CompareResidue& r = result.q.residues[j];
    domain_of[{r.chain_name, r.residue_no, r.insertion_code}] = view.q_domain[j];
  }
  const INT reference = result.analysis.domains.domains.empty() ? 0 : result.analysis.domains.reference;
  // Every model in the file is moved by the same motions, not only the one that was aligned.
  for (INT mo = 0; mo < data->n_models; mo++) {
    PDBModel* model = &data->models[mo];
    for (INT a = 0; a < model->n_atoms; a++) {
      const PDBAtom& atom = model->atoms[a];
      // The rigid superposition is the fallback: it holds without flexible, and also for an atom
      // whose domain number is negative or has no motion in the view.
      const CompareMotion* motion = &view.rigid;
      if (flexible) {
        auto found = domain_of.find({pdb_atom_chain_name(data, &atom), atom.residue_no, atom.insertion_code});
        const INT d = found != domain_of.end() ? found->second : reference;
        if (d >= 0 && static_cast<size_t>(d) < view.domain_motions.size())
          motion = &view.domain_motions[static_cast<size_t>(d)];
      }
      // The coordinates are kept apart from the atoms, under the same index a.
      Coordinates* c = &model->coordinates_list.list[a];
      // The old position is copied out first, since each new component depends on all three old
      // ones.
      const double x[3] = {c->c[0], c->c[1], c->c[2]};
      double y[3];
      apply_compare_motion(*motion, x, y);
      for (int k = 0; k < 3; k++) c->c[k] = static_cast<AtomRealType>(y[k]);
    }
  }
  return save_pdb_data(command, path, data);
}

// Nothing reaches standard output until the comparison, the formatting and the optional file have
// all succeeded, so a failed run prints no partial alignment.
int run_align(const ToolCommand& command, const ToolArgs& args) {
  CompareRequest request;
  if (!parse_compare_sides(command, args, &request)) return 1;
  // Set after parsing, so that structure pairing holds whatever the parsed request contained.
  request.pair = ComparePairMethod::kStructure;
  const char* out_path = nullptr;
  if (!find_single_tool_option(command, args, "-o", &out_path)) return 1;
  const BOOL flexible = find_tool_option(args, "--flexible") != nullptr;
  // Checked against both structure files before the comparison, so that a bad output name costs no
  // work.
  if (out_path != nullptr && !check_tool_outputs(command, {out_path}, {request.p_path, request.q_path})) return 1;
  CompareResult result;
  std::string reason;
  if (!run_compare_request(request, &result, &reason)) return tool_failure(&command, reason);
  CompareAlignmentView view;
  // The same flexible flag goes to the view and to write_moved_q, so the 5 A marks describe the
  // fit that the written file shows.
  make_compare_alignment_view(result, flexible, &view);
  std::string text;
  if (!capture_stream_text(&text, [&](FILE* fp) {
        fprint_alignment(fp, result, view);
        return TRUE;
      })) {
    return tool_error(&command, "out of memory");
  }
  if (out_path != nullptr && !write_moved_q(command, out_path, result, view, flexible)) return 1;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The two 2s before run_align are the fewest and the most positional arguments, P and Q. The
// option count is computed from the table, so a new entry needs no change here.
const ToolCommand kAlignCommand = {
    "align",
    "align [options] P.pdb[:CHAIN] Q.pdb[:CHAIN]",
    "Aligns two chains by their structures alone and prints the alignment and its TM-scores.",
    "Residues are paired without regard to sequence: a TM-score-driven alignment\n"
    "(initial alignments from secondary structure, gapless threading and fragment\n"
    "superpositions, refined by dynamic programming until the TM-score stops rising),\n"
    "then refined domain by domain: the hinge analysis of the pairs finds domains, and\n"
    "the chains are realigned with each domain under its own superposition until the\n"
    "pairs no longer change. Chains are chosen as compare chooses them (FILE:A,B for\n"
    "several, taken in that order); unrelated chains are refused as compare refuses\n"
    "them. The output: both TM-scores of the rigid and the flexible alignment, the\n"
    "RMSD and identity of the pairs, and the alignment in blocks: P's residues, a mark\n"
    "for each pair (':' within 5 A after the fit, '.' farther), Q's residues and the\n"
    "domain of each pair.\n"
    "Options:\n"
    "  -o FILE           write Q's file moved onto P (PDB)\n"
    "  --flexible        move Q domain by domain (each residue of Q's chains by its\n"
    "                    domain's superposition, other atoms by the reference\n"
    "                    domain's), and mark pairs under their domain's fit\n"
    "  --allow-unrelated align chains that look unrelated all the same\n"
    "  --model N, --p-model N, --q-model N   models, as compare takes them\n"
    "  --min-domain N, --min-rotation DEG, --min-motion X, --significance LEVEL:\n"
    "                    the domain rule, as compare takes it\n",
    kAlignOptions,
    static_cast<INT>(sizeof kAlignOptions / sizeof kAlignOptions[0]),
    2,
    2,
    run_align,
};

}  // namespace

// Returns a static object, which the caller must not free.
const ToolCommand* align_tool_command() { return &kAlignCommand; }

}  // namespace hingefit
