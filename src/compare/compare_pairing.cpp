// compare: which chain (or chains) of a file is meant, the one atom taken for each of
// its residues, the pairing of two sides' residues, by number and insertion code, by
// an alignment of their sequences or by a structural alignment, and the check that
// the two are related at all.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "compare/sequence_align.h"
#include "compare/structure_align.h"
#include "rmsdh/threads.h"

namespace hingefit {

namespace {

/// A residue's identity inside one chain identifier: number and insertion code, and
/// which of the side's chains it is on (the k-th chain of P pairs with Q's k-th).
long long residue_key(INT residue_no, CHAR insertion_code, INT part = 0) {
  return (static_cast<long long>(part) << 40) + static_cast<long long>(residue_no) * 256 +
         static_cast<unsigned char>(insertion_code);
}

/// Pairing by number is kept (under auto) when it pairs this share of the shorter
/// chain with matching residue names.
constexpr double kNumberPairingShare = 0.9;
/// Below this sequence identity two chains are not taken for the same protein.
constexpr double kLeastIdentity = 0.3;

BOOL atom_has_chain_name(const PDBData& data, const PDBAtom& atom, const std::string& name) {
  return std::strcmp(pdb_atom_chain_name(&data, &atom), name.c_str()) == 0;
}

BOOL chain_holds_name(const PDBData& data, const PDBChain& chain, const std::string& name) {
  for (INT a = 0; a < chain.n_atoms; a++) {
    if (atom_has_chain_name(data, chain.atoms[a], name)) return TRUE;
  }
  return FALSE;
}

/// Atoms with the name behind the model's last chain, which the reader keeps outside
/// every chain (HETATM records after the last TER).
INT count_atoms_outside_chains(const PDBData& data, const PDBModel& model, const std::string& name) {
  const INT first = model.n_chains > 0 ? model.chains[model.n_chains - 1].last_atom_index + 1 : 0;
  INT count = 0;
  for (INT a = first; a < model.n_atoms; a++) {
    if (atom_has_chain_name(data, model.atoms[a], name)) count++;
  }
  return count;
}

/// The store chain a named chain means: the store's chains are delimited by TER
/// records, so a file may split one name over several chains (a ligand run after the
/// protein) or hold several names in one (no TER between them). The first amino-acid
/// chain holding the name wins, else the first holding it. Names match whole: "B" is
/// not "BA".
INT find_named_chain(const PDBData& data, const PDBModel& model, const std::string& name) {
  INT first_holder = -1;
  for (INT c = 0; c < model.n_chains; c++) {
    if (!chain_holds_name(data, model.chains[c], name)) continue;
    if (model.chains[c].chain_type == 0) return c;
    if (first_holder < 0) first_holder = c;
  }
  return first_holder;
}

/// "'AA', 'AB', 'BA', 'B'": the chain names of the model's atoms, each once, in file
/// order ('' for a blank one).
std::string model_chain_names(const PDBData& data, const PDBModel& model) {
  std::vector<std::string> names;
  const char* last = nullptr;
  for (INT a = 0; a < model.n_atoms; a++) {
    const char* name = pdb_atom_chain_name(&data, &model.atoms[a]);
    if (last != nullptr && std::strcmp(name, last) == 0) continue;
    last = name;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    // A name from the file, which a message prints: its control bytes escaped.
    text += '\'';
    text += escape_control_bytes(name);
    text += '\'';
  }
  return text;
}

std::string residue_name_text(const CompareResidue& r) { return std::string(r.residue_name, 3); }

/// The side's residue names in order, the sequence the aligner reads.
std::vector<std::string> residue_names(const CompareSide& side) {
  std::vector<std::string> names;
  names.reserve(side.residues.size());
  for (const CompareResidue& r : side.residues) names.push_back(residue_name_text(r));
  return names;
}

void complete_pairing(const CompareSide& p, const CompareSide& q, ComparePairing* pairing);

/// Replaces the pairing by the pairs an alignment found (taking its lists) and the
/// lists that follow from them; only the method asked for is kept from before.
void set_pairs(const CompareSide& p, const CompareSide& q, ComparePairMethod method, std::vector<INT>* p_index,
               std::vector<INT>* q_index, ComparePairing* pairing) {
  const ComparePairMethod requested = pairing->requested;
  *pairing = ComparePairing{};
  pairing->requested = requested;
  pairing->method = method;
  pairing->p_index = std::move(*p_index);
  pairing->q_index = std::move(*q_index);
  complete_pairing(p, q, pairing);
}

/// The pairs of an alignment of the two sides' residue sequences.
BOOL pair_by_sequence(const CompareSide& p, const CompareSide& q, ComparePairing* pairing, std::string* p_reason) {
  const std::vector<std::string> p_names = residue_names(p);
  const std::vector<std::string> q_names = residue_names(q);
  SequenceAlignment alignment;
  std::string reason;
  if (!align_residue_sequences(p_names, q_names, &alignment, &reason)) {
    *p_reason = "cannot align the sequences of P and Q: " + reason;
    return FALSE;
  }
  set_pairs(p, q, ComparePairMethod::kSequence, &alignment.p_index, &alignment.q_index, pairing);
  return TRUE;
}

std::string format_residue_number(const CompareResidue& r) {
  std::string text = std::to_string(r.residue_no);
  if (r.insertion_code != ' ') text += r.insertion_code;
  return text;
}


// --- Structural pairing and relatedness ---

/// Shuffled sequences the alignment score is set against, from a fixed seed so that
/// a comparison gives the same figure on every run and machine.
constexpr int kShuffles = 20;
constexpr unsigned kShuffleSeed = 20041;
/// Below this TM-score (normalised by the shorter chain) two structures share no
/// fold: random pairs of proteins score about 0.17 to 0.3.
constexpr double kLeastTMScore = 0.3;
/// From this TM-score up two structures share their fold, whatever their sequences.
constexpr double kSameFoldTMScore = 0.5;
/// A sequence alignment this many standard deviations above shuffled ones is better
/// than chance.
constexpr double kLeastZScore = 3.0;
/// Pairs this share of the shorter chain identical: one protein.
constexpr double kSameProteinIdentity = 0.5;
/// Shorter chains than this are not judged: the TM-score's scale is that of domains.
constexpr INT kLeastJudgedLength = 30;
/// More pairs than this get a quick TM-score estimate rather than the search.
constexpr INT kLargestSearchedPairs = 20000;
/// Larger sequence-alignment tables (cells) than this are not repeated for shuffles.
constexpr double kLargestShuffledTable = 1.0e8;

/// The side's points in double precision, 3 values a residue.
std::vector<double> side_points(const CompareSide& side) {
  std::vector<double> x(3 * side.residues.size());
  for (size_t i = 0; i < side.residues.size(); i++)
    for (size_t a = 0; a < 3; a++) x[3 * i + a] = static_cast<double>(side.residues[i].position.c[a]);
  return x;
}

/// Fills the pairing's lists (unpaired residues, name mismatches) from its pairs.
void complete_pairing(const CompareSide& p, const CompareSide& q, ComparePairing* pairing) {
  pairing->p_only.clear();
  pairing->q_only.clear();
  pairing->name_mismatches.clear();
  pairing->order_breaks = 0;
  std::vector<BOOL> p_used(p.residues.size(), FALSE), q_used(q.residues.size(), FALSE);
  for (size_t t = 0; t < pairing->p_index.size(); t++) {
    const size_t pi = static_cast<size_t>(pairing->p_index[t]);
    const size_t qi = static_cast<size_t>(pairing->q_index[t]);
    p_used[pi] = TRUE;
    q_used[qi] = TRUE;
    if (std::memcmp(p.residues[pi].residue_name, q.residues[qi].residue_name, 3) != 0) {
      pairing->name_mismatches.push_back(static_cast<INT>(t));
    }
  }
  for (size_t i = 0; i < p_used.size(); i++)
    if (!p_used[i]) pairing->p_only.push_back(static_cast<INT>(i));
  for (size_t i = 0; i < q_used.size(); i++)
    if (!q_used[i]) pairing->q_only.push_back(static_cast<INT>(i));
}

/// The pairs of a structural alignment, refined domain by domain.
BOOL pair_by_structure(const CompareSide& p, const CompareSide& q, const DomainSettings& domains,
                       ComparePairing* pairing, std::string* p_reason) {
  const std::vector<double> x = side_points(p), y = side_points(q);
  const INT np = static_cast<INT>(p.residues.size()), nq = static_cast<INT>(q.residues.size());
  StructureAlignment alignment;
  std::string reason;
  if (!align_structures(x.data(), np, y.data(), nq, &alignment, &reason)) {
    *p_reason = "cannot align the structures of P and Q: " + reason;
    return FALSE;
  }
  const double rigid_tm[2] = {alignment.tm_p, alignment.tm_q};
  const INT n_rigid = static_cast<INT>(alignment.p_index.size());
  double flexible[2] = {0.0, 0.0};
  if (!refine_alignment_by_domains(x.data(), np, y.data(), nq, domains, &alignment, flexible, &reason)) {
    *p_reason = "cannot refine the structural alignment of P and Q: " + reason;
    return FALSE;
  }
  set_pairs(p, q, ComparePairMethod::kStructure, &alignment.p_index, &alignment.q_index, pairing);
  pairing->tm_p = rigid_tm[0];
  pairing->tm_q = rigid_tm[1];
  pairing->has_flexible_tm = TRUE;
  pairing->flexible_tm_p = flexible[0];
  pairing->flexible_tm_q = flexible[1];
  pairing->n_rigid_aligned = n_rigid;
  return TRUE;
}

/// Cells of the alignment tables (a byte each) the shuffled sequences' alignments
/// may hold at once when they run on several threads: more threads than that would
/// take go unhired, so that the figure costs no more memory than a few alignments.
constexpr double kShuffledCellsAtOnce = 2.0e8;
/// Cells an alignment's thread should get at least (a millisecond or so of work).
constexpr double kShuffledCellsPerThread = 1.0e6;

/// One alignment of the sequence score and its shuffles: its score, or why it failed.
struct ShuffledAlignment {
  BOOL done = FALSE;
  INT score = 0;
  std::string reason;
};

/// Aligns P's names with Q's in the order `order` gives (Q's indices) into *p_unit.
void align_in_order(const std::vector<std::string>& p_names, const std::vector<std::string>& q_names,
                    const std::vector<INT>& order, ShuffledAlignment* p_unit) {
  p_unit->done = FALSE;
  try {
    std::vector<std::string> names;
    names.reserve(order.size());
    for (INT i : order) names.push_back(q_names[static_cast<size_t>(i)]);
    SequenceAlignment alignment;
    p_unit->done = align_residue_sequences(p_names, names, &alignment, &p_unit->reason);
    p_unit->score = alignment.score;
  } catch (const std::bad_alloc&) {
    p_unit->reason = "out of memory";
  }
}

/// How far the sequence alignment's score stands above those of Q's sequence
/// shuffled, in standard deviations (*p_has_z FALSE when the sequences hold too many
/// kinds of residue to be aligned), the alignments shared out over n_threads threads
/// (below 1: as many as they are worth); the figure does not depend on them. FALSE
/// with the reason when memory runs out.
BOOL sequence_z_score(const CompareSide& p, const CompareSide& q, INT n_threads, BOOL* p_has_z, double* p_z,
                      std::string* p_reason) {
  *p_has_z = FALSE;
  const std::vector<std::string> p_names = residue_names(p);
  const std::vector<std::string> q_names = residue_names(q);
  // The orders of Q's residues: as they stand, then each shuffle of the one before,
  // drawn here in turn so that the alignments can run in any order.
  std::vector<std::vector<INT>> orders(kShuffles + 1);
  orders[0].resize(q_names.size());
  for (size_t i = 0; i < q_names.size(); i++) orders[0][i] = static_cast<INT>(i);
  std::mt19937 random(kShuffleSeed);
  for (int s = 1; s <= kShuffles; s++) {
    orders[s] = orders[s - 1];
    std::vector<INT>& order = orders[s];
    // Fisher-Yates with the generator's own numbers: std::shuffle's use of them
    // differs between libraries, and the figure must not.
    for (size_t i = order.size(); i > 1; i--) {
      const size_t j = static_cast<size_t>(random() % i);
      std::swap(order[i - 1], order[j]);
    }
  }
  std::vector<ShuffledAlignment> units(orders.size());
  const double cells = static_cast<double>(p_names.size()) * static_cast<double>(q_names.size());
  const INT most = static_cast<INT>(std::max(1.0, std::min<double>(kShuffles + 1, kShuffledCellsAtOnce / cells)));
  const INT threads = thread_count(n_threads, cells * (kShuffles + 1), kShuffledCellsPerThread, most);
  std::atomic<INT> next{0};
  auto work = [&]() {
    for (INT u = next.fetch_add(1); u <= kShuffles; u = next.fetch_add(1)) {
      align_in_order(p_names, q_names, orders[static_cast<size_t>(u)], &units[static_cast<size_t>(u)]);
    }
  };
  run_on_threads(threads, work);
  // An alignment that failed beside the others (memory taken by them) is tried again
  // alone, as one thread going through them in turn would have made it.
  for (size_t u = 0; u < units.size(); u++) {
    if (!units[u].done && threads > 1) align_in_order(p_names, q_names, orders[u], &units[u]);
    if (units[u].done) continue;
    // Chains of other kinds of residue than the aligner scores have no figure; any
    // other failure is one of memory, and must not change the figures silently.
    if (u == 0 && units[u].reason == "too many different residue names to align") return TRUE;
    *p_reason = "cannot align the sequences of P and Q: " + units[u].reason;
    return FALSE;
  }
  double sum = 0.0, sum2 = 0.0;
  for (int s = 1; s <= kShuffles; s++) {
    const INT score = units[static_cast<size_t>(s)].score;
    sum += score;
    sum2 += static_cast<double>(score) * score;
  }
  const double mean = sum / kShuffles;
  const double sd = std::sqrt(std::max(0.0, sum2 / kShuffles - mean * mean));
  *p_z = (units[0].score - mean) / std::max(sd, 1.0);
  *p_has_z = TRUE;
  return TRUE;
}

/// The pairing's structural scores, and the refusal of chains that look unrelated.
BOOL check_relatedness(const CompareSide& p, const CompareSide& q, ComparePairing* pairing, BOOL allow_unrelated,
                       INT n_threads, std::string* p_reason) {
  const std::vector<double> x = side_points(p), y = side_points(q);
  const INT np = static_cast<INT>(p.residues.size()), nq = static_cast<INT>(q.residues.size());
  const INT n = static_cast<INT>(pairing->p_index.size());
  if (pairing->method != ComparePairMethod::kStructure) {
    // The pairs as they are, under their TM-optimal superposition, searched from
    // some forty fragment starts of each length: enough for a figure that judges
    // relatedness, at a small part of the full search's cost.
    // Beyond some thousands of pairs (far beyond any one protein chain) the search
    // would cost more than the analysis: a quick estimate stands in.
    const INT step = std::max<INT>(1, n / 40);
    auto tm_for = [&](INT L) {
      if (n == 0) return 0.0;
      if (n > kLargestSearchedPairs) {
        return estimate_tm_score(x.data(), y.data(), pairing->p_index.data(), pairing->q_index.data(), n, L);
      }
      return optimise_tm_score(x.data(), y.data(), pairing->p_index.data(), pairing->q_index.data(), n, L, nullptr,
                               step);
    };
    pairing->tm_p = tm_for(np);
    pairing->tm_q = nq == np ? pairing->tm_p : tm_for(nq);
  }
  pairing->aligned_rmsd = 0.0;
  if (n > 0) fit_pairs(x.data(), y.data(), pairing->p_index.data(), pairing->q_index.data(), n, nullptr,
                       &pairing->aligned_rmsd);
  pairing->aligned_identity = n > 0 ? static_cast<double>(pairing->n_identical) / n : 0.0;
  pairing->tm_shorter = np <= nq ? pairing->tm_p : pairing->tm_q;
  // Chains of one sequence are one protein however far it moves; chains too short
  // for the TM-score's statistics, or pairs too few for the analysis (which says so
  // itself), are not judged, nor are their sequences set against shuffled ones.
  pairing->sequence_z = 0.0;
  if (pairing->identity >= kSameProteinIdentity || std::min(np, nq) < kLeastJudgedLength || n < 2) return TRUE;
  double z = 0.0;
  BOOL has_z = FALSE;
  // Alignments of shuffled sequences cost a table of both lengths each: beyond the
  // largest protein chains the figure is left out.
  if (static_cast<double>(np) * nq <= kLargestShuffledTable &&
      !sequence_z_score(p, q, n_threads, &has_z, &z, p_reason)) {
    return FALSE;
  }
  pairing->sequence_z = has_z ? z : 0.0;
  pairing->has_sequence_z = has_z;
  const BOOL no_fold = pairing->tm_shorter < kLeastTMScore;
  const BOOL chance_sequence = has_z && z < kLeastZScore && pairing->tm_shorter < kSameFoldTMScore;
  pairing->unrelated = no_fold || chance_sequence;
  if (!pairing->unrelated) return TRUE;
  if (allow_unrelated) {
    pairing->allowed_unrelated = TRUE;
    return TRUE;
  }
  if (no_fold && has_z && z >= kLeastZScore) {
    // The sequences are kin, only these pairs are not: say how else to pair them.
    *p_reason = format_text(
        "the pairs by %s do not superpose as one protein: TM-score %.3f normalised by the shorter chain (below "
        "0.3), though the sequences align %.1f standard deviations above shuffled ones (identity %.1f%% over the "
        "shorter chain); pair them another way (--pair sequence or --pair structure), or give --allow-unrelated to "
        "compare these pairs all the same",
        compare_pair_method_name(pairing->method), pairing->tm_shorter, z, 100.0 * pairing->identity);
    return FALSE;
  }
  *p_reason = format_text(
      "P and Q look unrelated: TM-score %.3f normalised by the shorter chain (%s), sequence identity %.1f%% over "
      "the shorter chain with an alignment score %.1f standard deviations above shuffled sequences%s (give "
      "--allow-unrelated to compare them all the same)",
      pairing->tm_shorter, no_fold ? "below 0.3: no fold in common" : "below 0.5: no fold shared for certain",
      100.0 * pairing->identity, pairing->sequence_z, chance_sequence ? " (below 3: no better than chance)" : "");
  return FALSE;
}

/// Several chains named as "A,B": each selected alone, their residues taken in the
/// order named; the side keeps the whole list as its name.
BOOL select_compare_chains(pPDBDatabase ppdb, LONG data_no, const CHAR atom_name[4], CompareSide* side,
                           std::string* p_reason) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = side->chain_name.find(',', start);
    names.push_back(side->chain_name.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (size_t k = 0; k < names.size(); k++) {
    if (std::find(names.begin(), names.begin() + static_cast<long>(k), names[k]) != names.begin() + static_cast<long>(k)) {
      *p_reason = format_text("chain '%s' is named twice in '%s'", names[k].c_str(), side->chain_name.c_str());
      return FALSE;
    }
  }
  std::vector<CompareResidue> residues;
  INT n_with_alternates = 0;
  for (size_t k = 0; k < names.size(); k++) {
    CompareSide one;
    one.path = side->path;
    one.model = side->model;
    one.chain_named = TRUE;
    one.chain_name = names[k].find_first_not_of(' ') == std::string::npos ? std::string() : names[k];
    if (!select_compare_side(ppdb, data_no, atom_name, &one, p_reason)) return FALSE;
    if (k == 0) {
      side->store_chain = one.store_chain;
      side->chain_id = one.chain_id;
      side->chain_type = one.chain_type;
    }
    for (CompareResidue& r : one.residues) {
      r.part = static_cast<INT>(k);
      residues.push_back(std::move(r));
    }
    n_with_alternates += one.n_with_alternates;
  }
  side->residues = std::move(residues);
  side->n_with_alternates = n_with_alternates;
  return TRUE;
}

}  // namespace

void split_compare_argument(const char* word, std::string* p_path, BOOL* p_chain_named, std::string* p_chain) {
  const char* colon = std::strrchr(word, ':');
  if (colon == nullptr) {
    p_path->assign(word);
    *p_chain_named = FALSE;
    p_chain->clear();
    return;
  }
  p_path->assign(word, static_cast<size_t>(colon - word));
  const std::string name(colon + 1);
  *p_chain_named = !name.empty();
  // A blank chain is written as one or more blanks: its name is empty.
  *p_chain = name.find_first_not_of(' ') == std::string::npos ? std::string() : name;
}

std::string format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int length = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

BOOL select_compare_side(pPDBDatabase ppdb, LONG data_no, const CHAR atom_name[4], CompareSide* side,
                         std::string* p_reason) {
  if (side->chain_named && side->chain_name.find(',') != std::string::npos) {
    return select_compare_chains(ppdb, data_no, atom_name, side, p_reason);
  }
  const PDBData& data = ppdb->data[data_no];
  const char* path = side->path.c_str();
  if (data.n_models < 1) {
    *p_reason = format_text("'%s' holds no atoms", path);
    return FALSE;
  }
  if (side->model > data.n_models) {
    *p_reason = format_text("'%s' has no model %d (it has %d)", path, side->model, data.n_models);
    return FALSE;
  }
  const PDBModel& model = data.models[side->model - 1];
  INT chosen = -1;
  if (side->chain_named) {
    chosen = find_named_chain(data, model, side->chain_name);
    if (chosen < 0) {
      // HETATM records after the last TER (a ligand, a modified peptide) are read
      // but belong to no chain: say so, rather than that the name is not there.
      const INT outside = count_atoms_outside_chains(data, model, side->chain_name);
      if (outside > 0) {
        *p_reason = format_text("no chain '%s' in model %d of '%s': its %d atom%s %s to no chain (atoms after the "
                                "last TER record are left out of every chain when HETATM records end them)",
                                side->chain_name.c_str(), side->model, path, outside, outside == 1 ? "" : "s",
                                outside == 1 ? "belongs" : "belong");
        return FALSE;
      }
      *p_reason = format_text("no chain '%s' in model %d of '%s' (its chains: %s)", side->chain_name.c_str(),
                              side->model, path, model_chain_names(data, model).c_str());
      return FALSE;
    }
  } else {
    for (INT c = 0; c < model.n_chains && chosen < 0; c++) {
      if (model.chains[c].chain_type == 0) chosen = c;
    }
    if (chosen < 0) {
      *p_reason = format_text("no amino-acid chain in model %d of '%s' (name a chain as FILE:CHAIN)", side->model, path);
      return FALSE;
    }
    // The chain's identifier is that of its first atom of the name: without a TER
    // between two identifiers one store chain holds both, and a residue number
    // means a residue only within one identifier.
    const PDBChain& chain = model.chains[chosen];
    const PDBAtom* named_by = &chain.atoms[0];
    for (INT a = 0; a < chain.n_atoms; a++) {
      if (std::memcmp(chain.atoms[a].atom_name, atom_name, 4) == 0) {
        named_by = &chain.atoms[a];
        break;
      }
    }
    side->chain_name = pdb_atom_chain_name(&data, named_by);
  }
  side->chain_id = side->chain_name.empty() ? ' ' : side->chain_name[0];
  const PDBChain& chain = model.chains[chosen];
  side->store_chain = chosen;
  side->chain_type = chain.chain_type;
  side->n_realigned_atom_names = data.n_realigned_atom_names;
  side->residues.clear();
  side->n_with_alternates = 0;

  std::unordered_map<long long, INT> seen;
  for (INT a = 0; a < chain.n_atoms; a++) {
    const PDBAtom& atom = chain.atoms[a];
    if (std::memcmp(atom.atom_name, atom_name, 4) != 0 || !atom_has_chain_name(data, atom, side->chain_name)) continue;
    const long long key = residue_key(atom.residue_no, atom.insertion_code);
    auto found = seen.find(key);
    if (found != seen.end()) {
      // Alternate locations (or a repeated atom): the first one in the file stands
      // for the residue, so that each residue is one point.
      CompareResidue& kept = side->residues[static_cast<size_t>(found->second)];
      if (!kept.has_alternates) side->n_with_alternates++;
      kept.has_alternates = TRUE;
      continue;
    }
    CompareResidue r;
    r.residue_no = atom.residue_no;
    r.insertion_code = atom.insertion_code;
    r.chain_id = atom.chain_id;
    r.chain_name = side->chain_name;
    std::memcpy(r.residue_name, atom.residue_name, 3);
    r.position = chain.coordinates_list.list[a];
    r.has_alternates = FALSE;
    seen.emplace(key, static_cast<INT>(side->residues.size()));
    side->residues.push_back(r);
  }
  if (side->residues.empty()) {
    *p_reason = format_text("chain '%s' of model %d of '%s' has no atom '%.4s'", side->chain_name.c_str(),
                            side->model, path, atom_name);
    return FALSE;
  }
  side->atoms.clear();
  if (side->keep_atoms) {
    for (INT a = 0; a < chain.n_atoms; a++) {
      const PDBAtom& atom = chain.atoms[a];
      if (!atom_has_chain_name(data, atom, side->chain_name)) continue;
      CompareAtom kept;
      kept.serial = atom.id;
      kept.type = atom.type;
      std::memcpy(kept.atom_name, atom.atom_name, 4);
      kept.alternate = atom.alternate;
      std::memcpy(kept.residue_name, atom.residue_name, 3);
      kept.residue_no = atom.residue_no;
      kept.insertion_code = atom.insertion_code;
      kept.position = chain.coordinates_list.list[a];
      auto found = seen.find(residue_key(atom.residue_no, atom.insertion_code));
      kept.residue = found != seen.end() ? found->second : -1;
      side->atoms.push_back(kept);
    }
  }
  return TRUE;
}

void pair_compare_residues(const CompareSide& p, const CompareSide& q, ComparePairing* pairing) {
  *pairing = ComparePairing{};
  std::unordered_map<long long, INT> q_by_key;
  for (size_t i = 0; i < q.residues.size(); i++) {
    const CompareResidue& r = q.residues[i];
    q_by_key.emplace(residue_key(r.residue_no, r.insertion_code, r.part), static_cast<INT>(i));
  }
  std::vector<BOOL> q_used(q.residues.size(), FALSE);
  for (size_t i = 0; i < p.residues.size(); i++) {
    const CompareResidue& r = p.residues[i];
    auto found = q_by_key.find(residue_key(r.residue_no, r.insertion_code, r.part));
    if (found == q_by_key.end()) {
      pairing->p_only.push_back(static_cast<INT>(i));
      continue;
    }
    const INT qi = found->second;
    if (!pairing->q_index.empty() && qi < pairing->q_index.back()) pairing->order_breaks++;
    if (std::memcmp(r.residue_name, q.residues[static_cast<size_t>(qi)].residue_name, 3) != 0) {
      pairing->name_mismatches.push_back(static_cast<INT>(pairing->p_index.size()));
    }
    pairing->p_index.push_back(static_cast<INT>(i));
    pairing->q_index.push_back(qi);
    q_used[static_cast<size_t>(qi)] = TRUE;
  }
  for (size_t i = 0; i < q.residues.size(); i++) {
    if (!q_used[i]) pairing->q_only.push_back(static_cast<INT>(i));
  }
}

BOOL pair_compare_sides_unchecked(const CompareSide& p, const CompareSide& q, ComparePairMethod requested,
                                  ComparePairing* pairing, std::string* p_reason, const DomainSettings& domains) {
  pair_compare_residues(p, q, pairing);
  pairing->requested = requested;
  pairing->method = ComparePairMethod::kNumber;
  const INT n_shorter = static_cast<INT>(std::min(p.residues.size(), q.residues.size()));
  const INT same_by_number = static_cast<INT>(pairing->p_index.size() - pairing->name_mismatches.size());
  const BOOL number_suffices = same_by_number >= kNumberPairingShare * n_shorter;
  if (requested == ComparePairMethod::kSequence || (requested == ComparePairMethod::kAuto && !number_suffices)) {
    if (!pair_by_sequence(p, q, pairing, p_reason)) return FALSE;
    // Too little in common for the sequence to be trusted: under auto the
    // structures say which residues correspond.
    if (requested == ComparePairMethod::kAuto) {
      const INT identical = static_cast<INT>(pairing->p_index.size() - pairing->name_mismatches.size());
      if (n_shorter > 0 && static_cast<double>(identical) / n_shorter < kLeastIdentity) {
        if (!pair_by_structure(p, q, domains, pairing, p_reason)) return FALSE;
      }
    }
  } else if (requested == ComparePairMethod::kStructure) {
    if (!pair_by_structure(p, q, domains, pairing, p_reason)) return FALSE;
  }
  pairing->requested = requested;
  pairing->n_same_name_by_number = same_by_number;
  pairing->n_shorter = n_shorter;
  pairing->n_aligned = static_cast<INT>(pairing->p_index.size());
  pairing->n_identical = static_cast<INT>(pairing->p_index.size() - pairing->name_mismatches.size());
  pairing->n_p_left_out = static_cast<INT>(pairing->p_only.size());
  pairing->n_q_left_out = static_cast<INT>(pairing->q_only.size());
  pairing->identity = n_shorter > 0 ? static_cast<double>(pairing->n_identical) / n_shorter : 0.0;
  return TRUE;
}

BOOL check_compare_relatedness(const CompareSide& p, const CompareSide& q, ComparePairing* pairing,
                               BOOL allow_unrelated, INT n_threads, std::string* p_reason) {
  return check_relatedness(p, q, pairing, allow_unrelated, n_threads, p_reason);
}

BOOL pair_compare_sides(const CompareSide& p, const CompareSide& q, ComparePairMethod requested,
                        ComparePairing* pairing, std::string* p_reason, BOOL allow_unrelated,
                        const DomainSettings& domains) {
  return pair_compare_sides_unchecked(p, q, requested, pairing, p_reason, domains) &&
         check_compare_relatedness(p, q, pairing, allow_unrelated, 1, p_reason);
}

BOOL restrict_compare_pairs(const CompareSide& p, const std::vector<ResidueRange>& ranges, ComparePairing* pairing,
                            std::string* p_reason) {
  if (ranges.empty()) return TRUE;
  std::vector<BOOL> taking_part(p.residues.size(), FALSE);
  for (const ResidueRange& range : ranges) {
    // On a side of several chains a range names one of them (or none: every one).
    BOOL names_a_chain = range.chain == p.chain_name;
    for (const CompareResidue& r : p.residues) names_a_chain = names_a_chain || r.chain_name == range.chain;
    if (!range.chain.empty() && !names_a_chain) {
      *p_reason = format_text("residue range '%s' names chain '%s', but P is chain '%s'",
                              format_residue_range(range, range.chain).c_str(), range.chain.c_str(),
                              p.chain_name.c_str());
      return FALSE;
    }
    BOOL holds_any = FALSE;
    for (size_t i = 0; i < p.residues.size(); i++) {
      if (!range.chain.empty() && range.chain != p.chain_name && p.residues[i].chain_name != range.chain) continue;
      if (residue_in_range(range, p.residues[i].residue_no, p.residues[i].insertion_code)) {
        taking_part[i] = TRUE;
        holds_any = TRUE;
      }
    }
    if (!holds_any) {
      *p_reason = format_text("residue range '%s' holds no residue of P's chain '%s'",
                              format_residue_range(range, range.chain).c_str(), p.chain_name.c_str());
      return FALSE;
    }
  }
  // The pairs were made on the whole chains (an alignment sees every residue); only
  // those of P's chosen residues stay. Q's residues keep their partners elsewhere.
  ComparePairing kept = *pairing;
  kept.p_index.clear();
  kept.q_index.clear();
  kept.p_only.clear();
  kept.name_mismatches.clear();
  kept.order_breaks = 0;
  std::vector<BOOL> mismatched(pairing->p_index.size(), FALSE);
  for (INT t : pairing->name_mismatches) mismatched[static_cast<size_t>(t)] = TRUE;
  for (size_t t = 0; t < pairing->p_index.size(); t++) {
    const INT pi = pairing->p_index[t];
    const INT qi = pairing->q_index[t];
    if (!taking_part[static_cast<size_t>(pi)]) {
      kept.n_outside_ranges++;
      continue;
    }
    if (!kept.q_index.empty() && qi < kept.q_index.back()) kept.order_breaks++;
    if (mismatched[t]) kept.name_mismatches.push_back(static_cast<INT>(kept.p_index.size()));
    kept.p_index.push_back(pi);
    kept.q_index.push_back(qi);
  }
  for (INT i : pairing->p_only)
    if (taking_part[static_cast<size_t>(i)]) kept.p_only.push_back(i);
  *pairing = std::move(kept);
  return TRUE;
}

const char* compare_pair_method_name(ComparePairMethod method) {
  switch (method) {
    case ComparePairMethod::kAuto:
      return "auto";
    case ComparePairMethod::kNumber:
      return "number";
    case ComparePairMethod::kSequence:
      return "sequence";
    case ComparePairMethod::kStructure:
      return "structure";
  }
  return "";
}

BOOL parse_compare_pair_method(const char* word, ComparePairMethod* p_method) {
  const ComparePairMethod kMethods[] = {ComparePairMethod::kAuto, ComparePairMethod::kNumber,
                                        ComparePairMethod::kSequence, ComparePairMethod::kStructure};
  for (ComparePairMethod m : kMethods) {
    if (std::strcmp(word, compare_pair_method_name(m)) == 0) {
      *p_method = m;
      return TRUE;
    }
  }
  return FALSE;
}

/// A longer chain name is set off from the number by a ':', so that chain "A1" and
/// residue 35 do not read as chain "A", residue 135.
std::string compare_residue_label(const CompareResidue& r) {
  std::string text = r.chain_name;
  if (text.size() > 1) text += ':';
  return text + format_residue_number(r);
}

std::string compare_range_label(const CompareResidue& first, const CompareResidue& last) {
  std::string text = first.chain_name;
  if (!text.empty()) text += ':';
  text += format_residue_number(first);
  text += '-';
  // A range that runs on into the next chain of the side names both.
  if (last.chain_name != first.chain_name) {
    text += last.chain_name;
    if (!last.chain_name.empty()) text += ':';
  }
  text += format_residue_number(last);
  return text;
}

std::string compare_compact_ranges(const CompareSide& side, const std::vector<INT>& indices) {
  if (indices.empty()) return "none";
  std::string text;
  size_t start = 0;
  while (start < indices.size()) {
    // A run is a stretch of residues that follow each other in the chain.
    size_t end = start;
    while (end + 1 < indices.size() && indices[end + 1] == indices[end] + 1) end++;
    if (!text.empty()) text += ", ";
    text += compare_residue_label(side.residues[static_cast<size_t>(indices[start])]);
    if (end > start) {
      text += '-';
      text += compare_residue_label(side.residues[static_cast<size_t>(indices[end])]);
    }
    start = end + 1;
  }
  return text;
}

}  // namespace hingefit
