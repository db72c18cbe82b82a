// The compare library: two structure files as downloaded, one chain of each paired
// residue by residue (number and insertion code), the multi-hinge analysis of the
// paired atoms, and its result as a report, a JSON document, PyMOL and ChimeraX
// scripts, an SVG plot and an HTML page. It knows no command: every failure comes
// back as a Failure (failure.h: a kind, the PDB reader's own lines and a one-line
// message) or as its text, for the caller to report, and nothing is printed.
// hingefit-tools compare and the Python module both run a CompareRequest through
// run_compare_request; point sets go through run_compare_points.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "compare/compare_text.h"
#include "compare/compare_view.h"
#include "compare/domains.h"
#include "compare/failure.h"
#include "compare/fitted_model.h"
#include "compare/residue_deviations.h"
#include "compare/residue_ranges.h"
#include "geometry/geometry.h"
#include "io/database.h"
#include "compare/structure_file.h"
#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// One residue of a chosen chain: its identity and the atom taken for it.
struct CompareResidue {
  INT residue_no;
  CHAR insertion_code;  ///< a blank when there is none
  CHAR chain_id;        ///< the store's one column: a longer name's first character
  std::string chain_name;  ///< the whole name as the author wrote it; "" when blank
  CHAR residue_name[3];
  Coordinates position;  ///< of the first atom of the chosen name (first alternate location)
  BOOL has_alternates;   ///< more atoms of that name followed; they are left out
  INT part = 0;          ///< which of the side's chains (FILE:A,B) it belongs to, from 0
};

/// What one side of the comparison reads: file, model, chain and its residues.
struct CompareSide {
  std::string path;
  INT model = 1;         ///< counted from 1
  INT store_chain = -1;  ///< index of the chain (delimited by TER records) in its model
  CHAR chain_id = ' ';
  std::string chain_name;  ///< the chain's whole name (any length; "" for a blank one)
  CHAR chain_type = 2;
  BOOL chain_named = FALSE;              ///< FALSE: the default, the first amino-acid chain
  std::vector<CompareResidue> residues;  ///< file order, one per residue number and insertion code
  INT n_with_alternates = 0;
  INT n_realigned_atom_names = 0;  ///< atoms of the file whose names stood outside their columns
  BOOL keep_atoms = FALSE;         ///< set before the side is selected: fill atoms too
  std::vector<CompareAtom> atoms;  ///< keep_atoms: every atom of the chain, file order (for a fitted model)
};

/// How residues are paired: by number and insertion code, by a global alignment of
/// the two residue sequences, by a structural alignment (sequence-independent, refined
/// domain by domain), or (auto) by number when that pairs at least 90% of the shorter
/// chain with matching residue names, by sequence when that is at least 30% identical,
/// and by structure otherwise.
enum class ComparePairMethod { kAuto, kNumber, kSequence, kStructure };

/// Residues paired by identity (number or aligned position), in P's order.
struct ComparePairing {
  ComparePairMethod requested = ComparePairMethod::kAuto;
  ComparePairMethod method = ComparePairMethod::kNumber;  ///< the one used: number or sequence
  INT n_same_name_by_number = 0;     ///< pairs by number with matching names (what auto looks at)
  INT n_shorter = 0;                 ///< residues of the shorter chain
  INT n_aligned = 0;                 ///< pairs of the whole chains, before --residues
  INT n_identical = 0;               ///< of them, pairs with the same residue name
  INT n_p_left_out = 0;              ///< residues of the whole chains without a partner
  INT n_q_left_out = 0;
  double identity = 0.0;             ///< n_identical / n_shorter
  INT n_outside_ranges = 0;          ///< pairs left out because P's residue is outside --residues
  std::vector<INT> p_index;          ///< pair t: index into P's residues
  std::vector<INT> q_index;          ///< pair t: index into Q's residues
  std::vector<INT> p_only;           ///< P's residues without a partner, in P's order
  std::vector<INT> q_only;           ///< Q's residues without a partner, in Q's order
  INT order_breaks = 0;              ///< pairs whose Q residue stands before the previous pair's in Q
  std::vector<INT> name_mismatches;  ///< pairs whose residue names differ
  // --- Structural scores and relatedness of the pairing (every method) ---
  double tm_p = 0.0;            ///< TM-score of the rigid alignment (structure) or of the pairs, normalised by P
  double tm_q = 0.0;            ///< normalised by Q
  BOOL has_flexible_tm = FALSE;  ///< structure pairing: the flexible refinement's scores below
  double flexible_tm_p = 0.0;   ///< each domain under its own superposition, normalised by P
  double flexible_tm_q = 0.0;
  INT n_rigid_aligned = 0;      ///< structure pairing: pairs of the rigid alignment
  double aligned_rmsd = 0.0;    ///< of the whole chains' pairs after their least-squares fit
  double aligned_identity = 0.0;  ///< identical pairs over aligned pairs
  BOOL has_sequence_z = FALSE;  ///< the figure below was computed (not for one sequence, short or huge chains)
  double sequence_z = 0.0;      ///< sequence alignment score against shuffled sequences, in standard deviations
  double tm_shorter = 0.0;      ///< the TM-score normalised by the shorter chain
  BOOL unrelated = FALSE;       ///< the chains looked unrelated (refused unless allowed)
  BOOL allowed_unrelated = FALSE;  ///< they did, and --allow-unrelated let them through
};

/// How the number of hinges was chosen.
enum class CompareRule { kRequested, kRequestedLowered, kMaxRMSD, kMaxRMSDUnreached, kAuto };

/// One rigid region of the chosen cut, with the motion that carries Q's part onto P's:
/// new = rotation (q + shift).
using CompareRegion = RigidRegion;

/// The settings that choose k (without -k and --max-rmsd the domain rule chooses:
/// --choose auto), and the arithmetic of the analysis.
struct CompareChoice {
  long long requested_k = -1;  ///< -k, or -1
  BOOL by_max_rmsd = FALSE;    ///< --max-rmsd A or --choose max-rmsd: the smallest k within max_rmsd
  double max_rmsd = 1.0;       ///< --max-rmsd
  INT min_region = 1;          ///< --min-region
  DomainSettings domains;      ///< --min-domain, --min-rotation, --min-motion, --significance, --noise
  /// --reference-residue: the label of P's residue whose domain is the reference
  /// ("A52", "52A", "52"); "": the largest domain.
  std::string reference_residue;
  /// --precision: double by default; single gives the comparison command's figures.
  AnalysisPrecision precision = AnalysisPrecision::kDouble;
};

struct CompareAnalysis {
  INT n = 0;                        ///< paired residues
  AtomRealType rmsd = 0.0f;         ///< of all pairs (single precision: as the comparison command computes it)
  INT max_k = 0;                    ///< largest number of hinges the regions allow
  std::vector<AtomRealType> rmsdh;  ///< RMSDh(k), k = 0..max_k
  INT k = 0;                        ///< chosen number of hinges
  CompareRule rule = CompareRule::kMaxRMSD;
  std::vector<CompareRegion> regions;  ///< k + 1 regions in order
  DomainChoice domain_choice;          ///< how the domain rule chose k (kAuto only)
  DomainResult domains;                ///< the regions grouped into domains, their motions and hinges
  std::vector<ResidueDeviation> residues;  ///< every pair's deviation, in pair order (residue_deviations.h)
  PairFit global_fit;                      ///< all pairs, Q onto P, in double precision
  std::vector<PairFit> domain_fits;        ///< each domain's pairs, Q onto P
};

struct CompareResult {
  CHAR atom_name[5];  ///< the four-column field, terminated
  CompareChoice choice;
  std::vector<ResidueRange> residues;  ///< --residues: P's residues that take part (empty: all)
  CompareSide p;
  CompareSide q;
  ComparePairing pairing;
  CompareAnalysis analysis;
};

/// printf into a string: how the library words its reasons.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Residues and pairing (compare_pairing.cpp)
// ---------------------------------------------------------------------------

/// Splits "FILE[:CHAIN]": what follows the last ':' names the chain, whatever its
/// length (nothing after it: the default chain; blanks only: the blank chain); a word
/// without ':' is all path.
void split_compare_argument(const char* word, std::string* p_path, BOOL* p_chain_named, std::string* p_chain);

/// Fills *side from data record data_no of the store (side->path, model, chain_named
/// and chain_name set by the caller): the chosen chain of the model and one atom of the
/// name per residue. A named chain is the one whose whole name is the name (a longer
/// name that begins with it is another chain). FALSE with the reason, which names the
/// chains of the model when the name matches none.
BOOL select_compare_side(pPDBDatabase ppdb, LONG data_no, const CHAR atom_name[4], CompareSide* side,
                         std::string* p_reason);

/// Pairs P's residues with Q's of the same number and insertion code.
void pair_compare_residues(const CompareSide& p, const CompareSide& q, ComparePairing* pairing);

/// Pairs the residues by the method asked for (auto: by number when that pairs at
/// least 90% of the shorter chain with matching names, else by sequence when that is
/// at least 30% identical, else by structure), fills the method, identity, counts and
/// structural scores, and checks that the chains are related: chains whose TM-score
/// (normalised by the shorter) is below 0.3, or whose sequences align no better than
/// shuffled ones (z below 3) while their TM-score stays below 0.5, are refused with
/// both figures (pairing->unrelated set) unless allow_unrelated. domains are the
/// settings of the structural alignment's flexible refinement. FALSE with the reason.
BOOL pair_compare_sides(const CompareSide& p, const CompareSide& q, ComparePairMethod requested,
                        ComparePairing* pairing, std::string* p_reason, BOOL allow_unrelated = FALSE,
                        const DomainSettings& domains = DomainSettings());

/// The two steps of pair_compare_sides: the pairs with the method, identity and
/// counts (and the structural alignment's scores when the structures paired them),
/// then the scores of the pairs and the refusal of chains that look unrelated. The
/// check only reads the pairs, so that their analysis may run meanwhile; it aligns
/// shuffled sequences on n_threads threads (below 1: as many as they are worth), the
/// TM-score search on those the calling thread's AlignThreadsScope gives, and its
/// figures do not depend on either (pair_compare_sides: one thread).
BOOL pair_compare_sides_unchecked(const CompareSide& p, const CompareSide& q, ComparePairMethod requested,
                                  ComparePairing* pairing, std::string* p_reason,
                                  const DomainSettings& domains = DomainSettings());
BOOL check_compare_relatedness(const CompareSide& p, const CompareSide& q, ComparePairing* pairing,
                               BOOL allow_unrelated, INT n_threads, std::string* p_reason);

/// Keeps only the pairs (and P's unpaired residues) whose P residue lies in one of
/// the ranges; a range names P's chain or no chain. FALSE with the reason when a range
/// names another chain or holds no residue of P.
BOOL restrict_compare_pairs(const CompareSide& p, const std::vector<ResidueRange>& ranges, ComparePairing* pairing,
                            std::string* p_reason);

/// The precision a word of --precision (or Python's precision) names: "single" or
/// "double"; FALSE, *p_precision untouched, for any other word.
BOOL parse_analysis_precision(const char* word, AnalysisPrecision* p_precision);

/// "number", "sequence", "structure", "auto": the words of --pair.
const char* compare_pair_method_name(ComparePairMethod method);
BOOL parse_compare_pair_method(const char* word, ComparePairMethod* p_method);

/// "A52A": chain identifier (left out when blank), number, insertion code.
std::string compare_residue_label(const CompareResidue& r);
/// "A:1-29" for the residues first and last of one chain ("1-29" for a blank chain).
std::string compare_range_label(const CompareResidue& first, const CompareResidue& last);
/// "A35, A125-A131": runs of neighbouring residues of the side as ranges; "none".
std::string compare_compact_ranges(const CompareSide& side, const std::vector<INT>& indices);

// ---------------------------------------------------------------------------
// The analysis (compare_analysis.cpp)
// ---------------------------------------------------------------------------

/// RMSD, RMSDh(k) for every feasible k, the chosen k and its regions with their
/// motions, the tables shared out over n_threads threads (below 1: as many as the
/// pairs are worth; the figures do not depend on it). FALSE with the reason, and
/// errno ENOMEM when memory ran out. FALSE, "interrupted", also when *p_cancel
/// (when not null) is set meanwhile.
BOOL run_compare_analysis(CompareResult* result, std::string* p_reason, INT n_threads = 0,
                          const std::atomic<bool>* p_cancel = nullptr);

/// Why the multi-hinge analysis of n pairs and max_k hinges failed, from errno as the
/// failed call left it (cleared before): "out of memory for the RMSDh table of N
/// pairs (M MB)" when its storage could not be had, else "cannot compute the RMSDh
/// table of N pairs". It leaves errno ENOMEM when memory was the cause.
std::string describe_RMSDh_table_failure(INT n, INT max_k);

/// The sentence that says why k was chosen.
std::string compare_choice_reason(const CompareResult& result);

/// The bending residues of hinge h of the domains, a range of P's residues ("A:10-14");
/// "" when they were not computed.
std::string compare_bending_label(const CompareResult& result, size_t h);

/// Whether P's residue of pair t lies in the bending range of some hinge.
BOOL compare_pair_bends(const CompareResult& result, INT t);

// ---------------------------------------------------------------------------
// Outputs (compare_report.cpp, compare_json.cpp, compare_pymol.cpp, compare_chimerax.cpp,
// compare_plot.cpp, compare_html.cpp; their rows in compare_outputs.h)
// ---------------------------------------------------------------------------

// Each output is drawn from the result and its one view (compare_view.h), made once
// by make_compare_view; the text helpers they share are compare_text.h.

/// How much of the RMSDh(k) table the report ends with (--table): none, its first
/// rows and the chosen k's row (short, the default), or every row (full).
enum class CompareTable { kNone, kShort, kFull };
/// "none", "short", "full"; FALSE, *p_table untouched, for any other word.
BOOL parse_compare_table(const char* word, CompareTable* p_table);
/// The report: sides, pairing, RMSD, the chosen k and why, the regions, domains and
/// hinges, and last the RMSDh(k) table as much as asked.
void fprint_compare_report(FILE* fp, const CompareResult& result, const CompareView& view,
                           CompareTable table = CompareTable::kShort);
/// The whole result as JSON text. FALSE when memory runs out.
BOOL make_compare_json(const CompareResult& result, const CompareView& view, std::string* p_text);
/// The same, its view made for it.
BOOL make_compare_json(const CompareResult& result, std::string* p_text);
std::string make_compare_pymol_script(const CompareResult& result, const CompareView& view);
/// The same view as a ChimeraX command script (.cxc).
std::string make_compare_chimerax_script(const CompareResult& result, const CompareView& view);
std::string make_compare_svg_plot(const CompareResult& result, const CompareView& view);

/// Writes text to the file named exactly by path, replacing it only once the whole
/// text is written (through a temporary file beside it). FALSE with the reason; the
/// file is then as it was.
BOOL write_compare_file(const char* path, const std::string& text, std::string* p_reason);

// ---------------------------------------------------------------------------
// A structural alignment as text and motions (compare_align.cpp)
// ---------------------------------------------------------------------------

/// A rigid motion in double precision: x' = rotation x + shift.
struct CompareMotion {
  double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double shift[3] = {0, 0, 0};
};

/// The pairs of a result laid out as an alignment, with the superpositions that put
/// Q onto P: one for all pairs and one for each domain of the analysis.
struct CompareAlignmentView {
  std::string p_line;       ///< P's residues as one-letter codes, '-' facing a gap
  std::string q_line;       ///< Q's likewise
  std::string close_line;   ///< ':' a pair within 5 A after the fit, '.' another pair, ' ' a gap
  std::string domain_line;  ///< the pair's domain ('1' to '9', then 'a' on), ' ' a gap
  INT n_close = 0;          ///< pairs within 5 A
  BOOL flexible = FALSE;    ///< distances under each domain's superposition, not the one of all pairs
  CompareMotion rigid;      ///< the TM-optimal superposition of all pairs (normalised by the shorter chain)
  std::vector<CompareMotion> domain_motions;  ///< each domain's TM-optimal superposition of its pairs
  std::vector<INT> q_domain;  ///< each residue of Q: its domain (an unpaired one: that of the pair before it)
};

/// The alignment of the result's pairs (in P's order; Q's in increasing order as a
/// structural alignment gives them) and its superpositions. With flexible, the
/// close marks use each domain's superposition.
void make_compare_alignment_view(const CompareResult& result, BOOL flexible, CompareAlignmentView* p_view);

/// The motion applied to a point.
void apply_compare_motion(const CompareMotion& motion, const double x[3], double y[3]);

// ---------------------------------------------------------------------------
// The comparison as one request (compare_api.cpp)
// ---------------------------------------------------------------------------

/// Everything one comparison reads, chooses and writes: the command's options as
/// values. The command parses its words into it; a program sets the fields.
struct CompareRequest {
  std::string p_path;
  std::string q_path;
  BOOL p_chain_named = FALSE;  ///< FALSE: the first amino-acid chain
  std::string p_chain;         ///< the chain's whole name ("" for a blank one)
  BOOL q_chain_named = FALSE;
  std::string q_chain;
  INT p_model = 1;                ///< counted from 1
  INT q_model = 1;
  std::string residues;           ///< --residues: P's residues that take part ("": all)
  ComparePairMethod pair = ComparePairMethod::kAuto;
  BOOL allow_unrelated = FALSE;   ///< --allow-unrelated: compare chains that look unrelated
  std::string atom_name = "CA";   ///< as --atom takes it: 1 to 4 characters
  CompareChoice choice;
  /// Files the result is written to (no value: not written; an empty name is
  /// refused), one field for each row of compare_output_formats (compare_outputs.h).
  std::optional<std::string> json_path;
  std::optional<std::string> pymol_path;
  std::optional<std::string> chimerax_path;
  std::optional<std::string> plot_path;
  std::optional<std::string> html_path;  ///< the self-contained report page (compare_html.h)
  /// Every atom of Q fitted onto P domain by domain (fitted_model.h): mmCIF for a
  /// name ending in .cif, PDB otherwise.
  std::optional<std::string> fitted_path;
  /// Threads of the analysis; below 1: as many as the pairs are worth. Many
  /// comparisons at once run each on one.
  INT n_threads = 0;
  /// Set by another thread to stop the comparison (between rows of its table, and
  /// in a batch between pairs); may be null. The Python module sets it on Ctrl-C.
  const std::atomic<bool>* p_cancel = nullptr;
  /// Bytes of text a structure file may give: what a gzip file expands to, and what
  /// an input that is not a regular file gives (--max-decompressed).
  double max_text_bytes = kDefaultMaxTextBytes;
};

/// What compare computes for the request: the values checked, the output files
/// checked against each other and the inputs, both files read, the chains chosen,
/// the residues paired and the analysis run. Nothing is written. FALSE with the
/// reason the command reports for the same options.
BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, Failure* p_failure);
/// A structure file (PDB or mmCIF) appended to the store as load_structure_file
/// does, its failure with a kind: an unreadable file (with errno) when it cannot be
/// opened or is a folder, bad input when its content is refused.
BOOL load_compare_structure(const char* path, pPDBDatabase ppdb, Failure* p_failure,
                            double max_text_bytes = kDefaultMaxTextBytes);

/// The same with the failure as its reason text (the reader's lines, then the message).
BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, std::string* p_reason);

/// The analysis of two point sets of one length, point t of P paired with point t
/// of Q: each set is a chain of unnamed residues numbered from 1. The entry for
/// programs that hold coordinates rather than files (the Python module's arrays);
/// the choice is checked as run_compare_request checks it. FALSE with the failure.
BOOL run_compare_points(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q,
                        const CompareChoice& choice, INT n_threads, CompareResult* p_result, Failure* p_failure,
                        const std::atomic<bool>* p_cancel = nullptr);
/// The result run_compare_points analyses, before its analysis: the choice checked,
/// the two chains and their pairing in place (run_compare_analysis goes on from it).
BOOL start_compare_points(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q,
                          const CompareChoice& choice, CompareResult* p_result, Failure* p_failure);

/// run_compare_request on structures already read, for callers that share one file
/// among many comparisons: P is data record p_data of p_database, Q likewise, each
/// side's model the request's; the request's paths name them in the result, its
/// output files are not used. The stores are only read. FALSE with the reason.
BOOL run_compare_request_on_stores(const CompareRequest& request, pPDBDatabase p_database, LONG p_data,
                                   pPDBDatabase q_database, LONG q_data, CompareResult* p_result,
                                   std::string* p_reason);

/// The output files the request names, from the result (JSON, PyMOL script,
/// ChimeraX script, plot, HTML page): all formed in memory, then written all or none, each through a
/// temporary file renamed over its target once every one is complete. FALSE with the
/// reason; no file has changed then.
BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, std::string* p_reason);
/// The same from the result's view, made once by the caller for the report too.
BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, const CompareView& view,
                           std::string* p_reason);
BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, const CompareView& view,
                           Failure* p_failure);

/// run_compare_request, then the result as the JSON document that --json writes.
BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, std::string* p_reason);
BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, Failure* p_failure);

}  // namespace hingefit
