// compare: the result as one self-contained HTML page (the 3D motion, the RMSDh(k)
// curve and the tables), and an index page of many pairs for batch runs. A page is
// drawn from the result's view (compare_view.h), as every other output is, and
// embeds the result document's JSON text as it is, for programs that read pages.
#pragma once

#include <string>
#include <vector>

#include "compare/compare_view.h"
#include "types.h"

namespace hingefit {

/// One pair of a batch run, for the index page.
struct HtmlBatchEntry {
  std::string name;      ///< how the run names the pair (its two FILE:CHAIN words)
  std::string document;  ///< the pair's result as --json writes it; empty when it failed
  CompareView view;      ///< the pair's view, when it did not fail
  std::string error;     ///< why the pair failed, when it did
};

/// Whether this build carries the 3D viewer that the pages need.
BOOL compare_html_available();

/// The report page of one comparison: the document (the one --json writes)
/// embedded whole, the view's tables, its RMSDh(k) curve with the chosen k, and a 3D
/// view of P with Q's regions carried onto it by their own motions, coloured by
/// domain, hinges marked, screw axes drawn, and a morph from P to Q. FALSE with
/// *p_reason when the build has no viewer or memory runs out.
BOOL make_compare_html(const CompareView& view, const std::string& document_text, std::string* p_page,
                       std::string* p_reason);

/// The index page of a batch run: a sortable table of every pair's figures, each row
/// linking to the pair's section below it (the same content as make_compare_html's
/// page, its 3D view made when the section is opened). A failed pair is a row with
/// its error. FALSE with *p_reason as make_compare_html.
BOOL make_compare_html_index(const std::string& title, const std::vector<HtmlBatchEntry>& entries, std::string* p_page,
                             std::string* p_reason);

}  // namespace hingefit
