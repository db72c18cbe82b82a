// The rows of compare's outputs.
#include "compare/compare_outputs.h"

#include "compare/compare.h"
#include "compare/compare_html.h"

namespace hingefit {

namespace {

// The document is copied and not moved, since the HTML page embeds the same text and the rendering
// only refers to it.
BOOL write_json(const CompareRendering& in, std::string* p_text, std::string*) {
  *p_text = in.document;
  return TRUE;
}

BOOL write_pymol(const CompareRendering& in, std::string* p_text, std::string*) {
  *p_text = make_compare_pymol_script(in.result, in.view);
  return TRUE;
}

BOOL write_chimerax(const CompareRendering& in, std::string* p_text, std::string*) {
  *p_text = make_compare_chimerax_script(in.result, in.view);
  return TRUE;
}

BOOL write_plot(const CompareRendering& in, std::string* p_text, std::string*) {
  *p_text = make_compare_svg_plot(in.result, in.view);
  return TRUE;
}

// Unlike the writers above, this one can return FALSE, and it hands on the page maker's reason.
BOOL write_html(const CompareRendering& in, std::string* p_text, std::string* p_reason) {
  return make_compare_html(in.view, in.document, p_text, p_reason);
}

// The order of the rows is the order in which outputs are checked and written. A null availability
// function means that every build can write the format; a row with one also needs the text that
// says why not. Line breaks in the help text are set by hand to keep within its width.
constexpr CompareOutputFormat kFormats[] = {
    {"--json", "the whole result as JSON (schema/compare.schema.json)", &CompareRequest::json_path, write_json,
     nullptr, nullptr},
    {"--pymol",
     "a PyMOL script showing each region of Q superposed onto P,\n"
     "coloured by domain, with each domain's screw axis",
     &CompareRequest::pymol_path, write_pymol, nullptr, nullptr},
    {"--chimerax", "the same as a ChimeraX command script (.cxc)", &CompareRequest::chimerax_path, write_chimerax,
     nullptr, nullptr},
    {"--plot", "an SVG figure of RMSDh(k) against k and the regions", &CompareRequest::plot_path, write_plot, nullptr,
     nullptr},
    {"--html",
     "one self-contained page: the 3D motion, the curve and the\n"
     "tables, with the JSON document in it",
     &CompareRequest::html_path, write_html, compare_html_available,
     "this build has no HTML reports (its 3D viewer could not be installed when it was built)"},
};

}  // namespace

// The span points at a static table, so it stays valid for the whole run.
std::span<const CompareOutputFormat> compare_output_formats() { return kFormats; }

}  // namespace hingefit
