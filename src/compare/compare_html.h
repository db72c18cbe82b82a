// compare: the result as one self-contained HTML page (the 3D motion, the RMSDh(k)
// curve and the tables), and an index page of many pairs for batch runs. Pages are
// made from the result document itself, which they embed, so that they cannot
// disagree with the JSON output. They take the document as its JSON text.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

struct CompareResult;

/// One paired residue as the 3D view draws it.
struct HtmlPair {
  std::string label;         ///< P's residue, as the document labels it ("A52A")
  std::string q_label;       ///< Q's residue
  std::string residue_name;  ///< P's residue name ("GLY")
  double p[3];               ///< P's atom
  double q[3];               ///< Q's atom as read, before any motion
};

/// One pair of a batch run, for the index page.
struct HtmlBatchEntry {
  std::string name;                                  ///< how the run names the pair (its two specifications)
  std::string document;          ///< the pair's result as --json writes it; empty when it failed
  std::vector<HtmlPair> pairs;   ///< the document's paired residues, in order
  std::string error;             ///< why the pair failed, when it did
};

/// Whether this build carries the 3D viewer that the pages need.
BOOL compare_html_available();

/// The paired residues of a result in pair order, as make_compare_html takes them.
std::vector<HtmlPair> make_html_pairs(const CompareResult& result);

/// The report page of one comparison: the document (the one --json writes) embedded
/// whole and shown as tables, its RMSDh(k) curve with the chosen k, and a 3D view of
/// P with Q's regions carried onto it by the document's own motions, coloured by
/// domain (by region when the document has no domains), hinges marked, screw axes
/// drawn, and a morph from P to Q. pairs are the document's paired residues in
/// order. document_text is the document's JSON text, embedded as it is. FALSE with
/// *p_reason when the build has no viewer, or the text is no JSON, or the document
/// lacks what the page shows, or pairs do not match it. Whatever the page reads of
/// the document lives in plain standard containers, so that running out of memory
/// anywhere in it is a FALSE with a reason and never ends the process.
BOOL make_compare_html(const std::string& document_text, const std::vector<HtmlPair>& pairs, std::string* p_page,
                       std::string* p_reason);

/// The index page of a batch run: a sortable table of every pair's figures, each row
/// linking to the pair's section below it (the same content as make_compare_html's
/// page, its 3D view made when the section is opened). A failed pair is a row with
/// its error. FALSE with *p_reason as make_compare_html.
BOOL make_compare_html_index(const std::string& title, const std::vector<HtmlBatchEntry>& entries, std::string* p_page,
                             std::string* p_reason);

}  // namespace hingefit
