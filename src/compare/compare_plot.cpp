// compare: an SVG figure of RMSDh(k) against k with the chosen k marked, a bar of the
// chosen cut's rigid regions and one of its domains along P's paired residues, and
// the profile of each pair's deviation after the global and after its domain's fit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "compare/compare_view.h"

namespace hingefit {

namespace {

// Sizes are in SVG user units, with y growing downwards, so kPlotTop is smaller than kPlotBottom.
// The curve and the region bar sit at these fixed heights. The domain and profile panels have no
// fixed top: each starts at the bottom reported by the panel before it, because the legends above
// grow with the data. Moving kPlotBottom or kBarTop means checking by hand that tick labels, axis
// title and bar title still clear each other.
constexpr double kWidth = 860.0;
constexpr double kLeft = 80.0;    ///< left edge of both panels
constexpr double kRight = 830.0;  ///< right edge of both panels
constexpr double kPlotTop = 80.0;
constexpr double kPlotBottom = 380.0;
constexpr double kBarTop = 480.0;
constexpr double kBarHeight = 30.0;
constexpr double kDomainBarHeight = 20.0;  ///< the domain bar, below the regions
constexpr double kLegendTop = 560.0;
constexpr double kProfileHeight = 160.0;  ///< the deviation profile's plot area
constexpr double kLegendRow = 20.0;
constexpr int kLegendColumns = 3;
constexpr size_t kLegendEntries = 15;  ///< regions listed by name; the rest are counted
constexpr const char* kFont = "DejaVu Sans, Helvetica, Arial, sans-serif";
constexpr const char* kChosenColour = "#d62728";

// Two decimals keep every coordinate to a hundredth of a unit and the file short. Labels that need
// another precision call format_real themselves.
std::string num(double x) { return format_real("%.2f", x); }

/// 1, 2 or 5 times a power of ten, at least raw.
double nice_step(double raw) {
  // Written as a negated comparison so that NaN is caught along with zero and negative values, for
  // which the logarithm below has no usable result.
  if (!(raw > 0.0)) return 1.0;
  // The power of ten at or below raw. For raw = 0.23 it is 0.1, so the candidates are 0.1, 0.2,
  // 0.5 and 1.0, and the loop returns 0.5.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    // The small tolerance lets a raw that rounding pushed just above a candidate, such as 0.2,
    // still take that candidate instead of jumping to 0.5.
    if (m * power >= raw * (1.0 - 1e-9)) return m * power;
  }
  // Raw normally lies below 10 * power, so the last multiplier already ends the loop; this line
  // gives the remaining path a value.
  return 10.0 * power;
}

// Only text is escaped here. The anchor and extra go into the tag as they are, so extra must hold
// well-formed attributes and begin with a space, since it directly follows a closing quote.
std::string text_element(double x, double y, const std::string& text, const char* anchor = "start", double size = 12.0,
                         const char* extra = "") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + num(size) + "\" text-anchor=\"" + anchor +
         "\"" + extra + ">" + escape_markup_text(text) + "</text>\n";
}

// As in text_element, extra must bring its own leading space. Nothing is escaped, so callers pass
// fixed attribute text.
std::string line_element(double x1, double y1, double x2, double y2, const char* stroke, double width,
                         const char* extra = "") {
  return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) + "\" stroke=\"" +
         stroke + "\" stroke-width=\"" + num(width) + "\"" + extra + "/>\n";
}

// Both rules count, whether the limit was met or not, so the figure shows the limit in either
// case. The answer decides the y range, the dashed line and the third legend row together.
BOOL limit_applies(const CompareResult& result) {
  return result.analysis.rule == CompareRule::kMaxRMSD || result.analysis.rule == CompareRule::kMaxRMSDUnreached;
}

/// The RMSDh(k) panel: axes with ticks, the curve, the chosen k, the limit, a legend.
std::string curve_panel(const CompareResult& result) {
  // The curve needs rmsdh to hold an entry for each k from 0 to shown_k and for an.k. The chosen
  // point stays on the axis as long as an.k does not exceed an.max_k.
  const CompareAnalysis& an = result.analysis;
  // The bend of the curve sits at small k: a long tail of tiny values would squeeze
  // it into a corner, so the axis ends a little past the chosen k (the JSON has all).
  const INT shown_k = std::min(an.max_k, std::max<INT>(30, 2 * an.k + 10));
  // With max_k = 200, a chosen k of 3 gives an axis to max(30, 16) = 30, and a chosen k of 25
  // gives one to 60. If only k = 0 exists, the span becomes 1 so that px does not divide by zero.
  const double x_span = shown_k > 0 ? shown_k : 1.0;
  double y_top = 0.0;
  for (INT k = 0; k <= shown_k; k++) y_top = std::max(y_top, static_cast<double>(an.rmsdh[static_cast<size_t>(k)]));
  const BOOL show_limit = limit_applies(result);
  // The limit joins the maximum so that its line falls inside the frame even when the whole curve
  // lies below it.
  if (show_limit) y_top = std::max(y_top, result.choice.max_rmsd);
  // A curve that is zero throughout would otherwise make py divide by zero.
  if (!(y_top > 0.0)) y_top = 1.0;
  // Aims at no more than about five intervals. A maximum of 3.7 gives a raw step of 0.74, which
  // becomes 1, and the axis then ends at 4.
  const double y_step = nice_step(y_top / 5.0);
  // Rounds the top up to a whole number of steps so that the highest grid line meets the frame.
  // The factor just under 1 stops a quotient such as 4.0000000001 from adding an empty fifth
  // interval.
  y_top = std::ceil(y_top / y_step * (1.0 - 1e-9)) * y_step;
  // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gives 1, a step of 0.02
  // gives 2, and steps of 1 or more give 0. The added 1e-9 guards exact powers of ten, whose
  // logarithm may come out a hair too low.
  const int y_decimals = std::max(0, static_cast<int>(-std::floor(std::log10(y_step) + 1e-9)));
  auto px = [&](double k) { return kLeft + (kRight - kLeft) * k / x_span; };
  // Flips the axis: a value of 0 lands on kPlotBottom and y_top on kPlotTop.
  auto py = [&](double v) { return kPlotBottom - (kPlotBottom - kPlotTop) * v / y_top; };

  std::string s;
  s += "<g id=\"rmsdh-curve\">\n";
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kPlotTop) + "\" width=\"" + num(kRight - kLeft) + "\" height=\"" +
       num(kPlotBottom - kPlotTop) + "\" fill=\"#ffffff\"/>\n";
  // Horizontal grid and y ticks.
  for (int t = 0; t * y_step <= y_top * (1.0 + 1e-9); t++) {
    // Each tick is computed from its index rather than by repeated addition, so rounding errors do
    // not pile up along the axis.
    const double v = t * y_step;
    s += line_element(kLeft, py(v), kRight, py(v), "#e0e0e0", 1.0);
    s += line_element(kLeft - 5.0, py(v), kLeft, py(v), "#333333", 1.0);
    char label[64];
    std::snprintf(label, sizeof label, "%.*f", y_decimals, v);
    // The 4 units move the baseline down so that the digits look centred on their tick.
    s += text_element(kLeft - 8.0, py(v) + 4.0, label, "end", 11.0);
  }
  // x ticks at whole numbers of hinges.
  const double x_step = std::max(1.0, nice_step(x_span / 10.0));
  // The step is at least 1, and nice_step then yields 1, 2 or 5 times a power of ten, so ticks are
  // whole numbers. A span of 30 gives a raw step of 3 and thus ticks at 0, 5, 10 and on to 30.
  for (int t = 0; t * x_step <= x_span + 1e-9; t++) {
    const double k = t * x_step;
    s += line_element(px(k), kPlotBottom, px(k), kPlotBottom + 5.0, "#333333", 1.0);
    s += text_element(px(k), kPlotBottom + 19.0, format_real("%.0f", k), "middle", 11.0);
  }
  std::string x_label = "number of hinges k";
  // Says so on the axis when the tail has been cut off, for example "k = 0..30 of 0..200", so that
  // the curve is not taken for the full range.
  if (shown_k < an.max_k) x_label += " (k = 0.." + std::to_string(shown_k) + " of 0.." + std::to_string(an.max_k) + ")";
  s += text_element((kLeft + kRight) / 2.0, kPlotBottom + 42.0, x_label, "middle", 13.0);
  // The rotation is about the text's own anchor point; without that centre it would turn about the
  // origin and leave the picture. The temporary string behind c_str() lives until the call
  // returns, which is long enough. The escaped bytes are the UTF-8 form of the ångström sign.
  s += text_element(
      kLeft - 52.0, (kPlotTop + kPlotBottom) / 2.0, "RMSDh(k) (\xc3\x85)", "middle", 13.0,
      (" transform=\"rotate(-90 " + num(kLeft - 52.0) + " " + num((kPlotTop + kPlotBottom) / 2.0) + ")\"").c_str());
  if (show_limit && result.choice.max_rmsd <= y_top) {
    s += line_element(kLeft, py(result.choice.max_rmsd), kRight, py(result.choice.max_rmsd), "#555555", 1.2,
                      " stroke-dasharray=\"6 4\"");
  }
  // The curve.
  std::string points;
  for (INT k = 0; k <= shown_k; k++) {
    if (k > 0) points += ' ';
    points += num(px(k)) + "," + num(py(an.rmsdh[static_cast<size_t>(k)]));
  }
  s += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#1f4e79\" stroke-width=\"2\"/>\n";
  // Up to 60 intervals the points are at least 12.5 units apart, so dots of radius 3 stay
  // separate. Beyond that they would merge into a thick band, and the line alone is drawn.
  if (shown_k <= 60) {
    for (INT k = 0; k <= shown_k; k++) {
      s += "<circle cx=\"" + num(px(k)) + "\" cy=\"" + num(py(an.rmsdh[static_cast<size_t>(k)])) +
           "\" r=\"3\" fill=\"#1f4e79\"/>\n";
    }
  }
  // The chosen k.
  const double ck = px(an.k);
  const double cv = py(an.rmsdh[static_cast<size_t>(an.k)]);
  // Drops a dashed line from the chosen point to the k axis, in the colour shared by the ring, the
  // label and the legend entry.
  s += line_element(ck, kPlotBottom, ck, cv, kChosenColour, 1.5, " stroke-dasharray=\"4 3\"");
  s += "<circle cx=\"" + num(ck) + "\" cy=\"" + num(cv) + "\" r=\"7\" fill=\"none\" stroke=\"" + kChosenColour +
       "\" stroke-width=\"2.5\"/>\n";
  // In the right half of the panel the label is put to the left of its point, so that it does not
  // run past the right edge.
  const BOOL label_left = ck > (kLeft + kRight) / 2.0;
  s += text_element(
      ck + (label_left ? -12.0 : 12.0), cv - 12.0,
      "RMSDh(" + std::to_string(an.k) + ") = " + format_real("%.3f", an.rmsdh[static_cast<size_t>(an.k)]) + " \xc3\x85",
      label_left ? "end" : "start", 12.0, (std::string(" fill=\"") + kChosenColour + "\"").c_str());

  // Legend, top right.
  const double lx = kRight - 230.0;
  const double ly = kPlotTop + 12.0;
  // The limit row is present only when the limit is drawn. The box height follows the count: 50
  // units for two rows, 70 for three. The samples below are placed by hand at steps of 20, so a
  // new row needs both a larger count and its own offsets.
  const int rows = show_limit ? 3 : 2;
  s += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly) + "\" width=\"218\" height=\"" + num(10.0 + 20.0 * rows) +
       "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#999999\"/>\n";
  s += line_element(lx + 10.0, ly + 17.0, lx + 40.0, ly + 17.0, "#1f4e79", 2.0);
  s += text_element(lx + 48.0, ly + 21.0, "RMSDh(k), " + std::to_string(an.n) + " pairs", "start", 12.0);
  s += "<circle cx=\"" + num(lx + 25.0) + "\" cy=\"" + num(ly + 37.0) + "\" r=\"6\" fill=\"none\" stroke=\"" +
       kChosenColour + "\" stroke-width=\"2.5\"/>\n";
  s += text_element(lx + 48.0, ly + 41.0, "chosen k = " + std::to_string(an.k), "start", 12.0);
  if (show_limit) {
    s += line_element(lx + 10.0, ly + 57.0, lx + 40.0, ly + 57.0, "#555555", 1.2, " stroke-dasharray=\"6 4\"");
    s += text_element(lx + 48.0, ly + 61.0, "limit " + format_real("%g", result.choice.max_rmsd) + " \xc3\x85 (--max-rmsd)",
                      "start", 12.0);
  }
  // The frame last, over the grid lines that end on it.
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kPlotTop) + "\" width=\"" + num(kRight - kLeft) + "\" height=\"" +
       num(kPlotBottom - kPlotTop) + "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  s += "</g>\n";
  return s;
}

/// The bar of the rigid regions along P's paired residues, and their legend.
std::string region_panel(const CompareResult& result, const CompareView& view, double* p_bottom) {
  // Needs at least one pair, since px divides by an.n and the end label reads pair n - 1. Entries
  // of view.regions are matched to an.regions by index, so both must have the same order and
  // length.
  const CompareAnalysis& an = result.analysis;
  const ComparePairing& pairing = result.pairing;
  // Positions are edges, not centres: pair t fills the strip from px(t) to px(t + 1).
  auto px = [&](double position) { return kLeft + (kRight - kLeft) * position / an.n; };
  auto p_residue = [&](INT t) -> const CompareResidue& {
    // Regions count along the pairs, not along P's residues, so a pair index must go through
    // p_index before it can select a residue.
    return result.p.residues[static_cast<size_t>(pairing.p_index[static_cast<size_t>(t)])];
  };
  std::string s;
  s += "<g id=\"rigid-regions\">\n";
  s += text_element(
      kLeft, kBarTop - 12.0,
      "Rigid regions for k = " + std::to_string(an.k) + " along the " + std::to_string(an.n) + " paired residues of P",
      "start", 14.0, " font-weight=\"bold\"");
  // Far to the left, so that the first region passes the distance test below.
  double last_label_x = -1e9;
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    const double x0 = px(region.first);
    // The last pair is inclusive, hence the + 1. With 150 pairs, a region from 10 to 39 runs from
    // x = 130 to x = 280 and touches the region that starts at 40.
    const double x1 = px(region.last + 1);
    s += "<rect x=\"" + num(x0) + "\" y=\"" + num(kBarTop) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
         num(kBarHeight) + "\" fill=\"" + hex_colour(view.regions[r].colour.data()) +
         "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
    // Narrower blocks have no room for a number; the legend colour still identifies those it
    // lists.
    if (x1 - x0 >= 18.0) {
      s += text_element((x0 + x1) / 2.0, kBarTop + kBarHeight / 2.0 + 4.0, std::to_string(r + 1), "middle", 11.0,
                        " fill=\"#ffffff\" font-weight=\"bold\"");
    }
    // The first residue of each region under its left edge, where there is room.
    if (x0 - last_label_x >= 48.0 && kRight - x0 >= 40.0) {
      // The 40 units kept free on the right are for the label of the last residue, which is drawn
      // after the loop whatever came before.
      s += line_element(x0, kBarTop + kBarHeight, x0, kBarTop + kBarHeight + 5.0, "#333333", 1.0);
      s +=
          text_element(x0, kBarTop + kBarHeight + 18.0, compare_residue_label(p_residue(region.first)), "middle", 10.0);
      // Updated only when a label was drawn, so the gap of 48 is measured from the last visible
      // label and a run of short regions cannot suppress all later ones.
      last_label_x = x0;
    }
  }
  s += line_element(kRight, kBarTop + kBarHeight, kRight, kBarTop + kBarHeight + 5.0, "#333333", 1.0);
  s += text_element(kRight, kBarTop + kBarHeight + 18.0, compare_residue_label(p_residue(an.n - 1)), "middle", 10.0);

  // Legend: number, residues, pairs and RMSD of each region.
  const double column_width = (kRight - kLeft) / kLegendColumns;
  const size_t listed = std::min(an.regions.size(), kLegendEntries);
  for (size_t r = 0; r < listed; r++) {
    const CompareRegion& region = an.regions[r];
    const double x = kLeft + column_width * static_cast<double>(r % kLegendColumns);
    // The legend fills row by row. Region index 4 goes to column 1 of row 1, at x = 330 and y =
    // 580.
    const double y = kLegendTop + kLegendRow * static_cast<double>(r / kLegendColumns);
    s += "<rect x=\"" + num(x) + "\" y=\"" + num(y - 11.0) + "\" width=\"14\" height=\"14\" fill=\"" +
         hex_colour(view.regions[r].colour.data()) + "\"/>\n";
    // The count is taken from pair indices, so it gives pairs and need not match the difference of
    // the residue numbers in the label.
    s += text_element(
        x + 20.0, y,
        std::to_string(r + 1) + "  " + compare_range_label(p_residue(region.first), p_residue(region.last)) + "  (" +
            std::to_string(region.last - region.first + 1) + ", " + format_real("%.3f", region.rmsd) + " \xc3\x85)",
        "start", 12.0);
  }
  // Integer division rounded up gives the number of rows used: 7 entries in 3 columns take 3 rows,
  // so bottom becomes 620, the baseline of the next free row.
  double bottom = kLegendTop + kLegendRow * static_cast<double>((listed + kLegendColumns - 1) / kLegendColumns);
  if (an.regions.size() > listed) {
    s += text_element(kLeft, bottom, "... and " + std::to_string(an.regions.size() - listed) + " more regions", "start",
                      12.0);
    bottom += kLegendRow;
  }
  s += text_element(kLeft, bottom + 4.0, "legend: region  residues of P  (pairs, RMSD)", "start", 10.0,
                    " fill=\"#666666\"");
  s += "</g>\n";
  *p_bottom = bottom + 24.0;
  return s;
}

/// The domains along P's paired residues below the regions: a bar coloured by the
/// domain of each region, a tick at every hinge, and a legend with each domain's
/// residues, size and rotation relative to the reference domain.
std::string domain_panel(const CompareResult& result, const CompareView& view, double top, double* p_bottom) {
  // Everything below is placed relative to top, and the reported bottom follows the number of
  // legend rows written, so the next panel moves down as domains are added.
  const CompareAnalysis& an = result.analysis;
  const DomainResult& dr = an.domains;
  auto px = [&](double position) { return kLeft + (kRight - kLeft) * position / an.n; };
  std::string s;
  s += "<g id=\"domains\">\n";
  s += text_element(kLeft, top + 14.0,
                    std::to_string(dr.domains.size()) + (dr.domains.size() == 1 ? " domain" : " domains") + ", " +
                        std::to_string(dr.hinges.size()) + (dr.hinges.size() == 1 ? " hinge" : " hinges") +
                        ", along the paired residues of P",
                    "start", 14.0, " font-weight=\"bold\"");
  const double bar_top = top + 26.0;
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    const double x0 = px(region.first);
    const double x1 = px(region.last + 1);
    // The same index selects the view's colour and, plus one, the printed number. Regions that
    // share a domain therefore repeat both, even when other regions lie between them.
    const size_t domain = static_cast<size_t>(dr.region_domain[r]);
    s += "<rect x=\"" + num(x0) + "\" y=\"" + num(bar_top) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
         num(kDomainBarHeight) + "\" fill=\"" + hex_colour(view.domains[domain].colour.data()) + "\"/>\n";
    if (x1 - x0 >= 18.0) {
      s += text_element((x0 + x1) / 2.0, bar_top + kDomainBarHeight / 2.0 + 4.0, std::to_string(domain + 1), "middle",
                        11.0, " fill=\"#ffffff\" font-weight=\"bold\"");
    }
  }
  // Bending residues: where each hinge can lie within the noise, a band over the bar.
  for (const ViewHinge& hinge : view.hinges) {
    // A negative first index marks a hinge without a bending range; it still gets its tick below.
    if (hinge.bending_first < 0) continue;
    const double x0 = px(hinge.bending_first);
    const double x1 = px(hinge.bending_last + 1);
    // At least 1 unit wide so that a short range stays visible in a long chain. The band is
    // translucent and drawn after the bar, so the domain colours show through, and before the
    // ticks, so they stay on top.
    s += "<rect class=\"bending\" x=\"" + num(x0) + "\" y=\"" + num(bar_top - 3.0) + "\" width=\"" +
         num(std::max(1.0, x1 - x0)) + "\" height=\"" + num(kDomainBarHeight + 6.0) +
         "\" fill=\"#ffd700\" fill-opacity=\"0.6\"/>\n";
  }
  for (const DomainHinge& hinge : dr.hinges) {
    // This is the left edge of the pair at first_after, so the tick falls between two pairs and
    // not on one.
    const double x = px(hinge.first_after);
    s += line_element(x, bar_top - 5.0, x, bar_top + kDomainBarHeight + 5.0, "#333333", 2.0);
  }
  double y = bar_top + kDomainBarHeight + 24.0;
  // One domain per row, since its list of ranges can be long; the legend stops at the same cap as
  // the one for regions.
  for (size_t d = 0; d < dr.domains.size() && d < kLegendEntries; d++) {
    const Domain& domain = dr.domains[d];
    std::string ranges;
    for (const std::string& label : view.domains[d].ranges) ranges += (ranges.empty() ? "" : ", ") + label;
    // The reference has no rotation against itself, so it shows a word instead of an angle. The
    // explicit std::string gives both branches one type, and the escaped bytes are the UTF-8
    // degree sign.
    const std::string motion =
        domain.reference ? std::string("reference") : format_real("%.1f", domain.motion.rotation_deg) + "\xc2\xb0";
    s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(y - 11.0) + "\" width=\"14\" height=\"14\" fill=\"" +
         hex_colour(view.domains[d].colour.data()) + "\"/>\n";
    s += text_element(
        kLeft + 20.0, y,
        std::to_string(d + 1) + "  " + ranges + "  (" + std::to_string(domain.n_residues) + ", " + motion + ")",
        "start", 12.0);
    y += kLegendRow;
  }
  s += text_element(kLeft, y + 4.0, "legend: domain  residues of P  (residues, rotation against the reference)",
                    "start", 10.0, " fill=\"#666666\"");
  s += "</g>\n";
  *p_bottom = y + 24.0;
  return s;
}

/// The profile of the deviations along P's paired residues: a bar for each pair's
/// distance after its domain's fit, in its domain's colour (one path a domain), and
/// a grey line for the distance after the global fit, on one axis.
std::string profile_panel(const CompareView& view, double top, double* p_bottom) {
  // view.pairs must not be empty: px divides by its size, and the end labels read its first and
  // last element.
  const size_t n = view.pairs.size();
  auto px = [&](double position) { return kLeft + (kRight - kLeft) * position / static_cast<double>(n); };
  double y_top = 0.0;
  // Bars and line share one scale, so both distances enter the maximum and neither can leave the
  // frame.
  for (const ViewPair& pair : view.pairs) y_top = std::max({y_top, pair.d_global, pair.d_domain});
  if (!(y_top > 0.0)) y_top = 1.0;
  // Aims at four intervals, as this plot is lower than the curve's; the rounding of the top and
  // the decimals work as in curve_panel.
  const double y_step = nice_step(y_top / 4.0);
  y_top = std::ceil(y_top / y_step * (1.0 - 1e-9)) * y_step;
  const int y_decimals = std::max(0, static_cast<int>(-std::floor(std::log10(y_step) + 1e-9)));
  const double plot_top = top + 26.0;
  const double plot_bottom = plot_top + kProfileHeight;
  auto py = [&](double v) { return plot_bottom - (plot_bottom - plot_top) * v / y_top; };

  std::string s;
  s += "<g id=\"deviation-profile\">\n";
  s += text_element(kLeft, top + 14.0, "Deviation of each pair after its domain's fit and after the global fit",
                    "start", 14.0, " font-weight=\"bold\"");
  for (int t = 0; t * y_step <= y_top * (1.0 + 1e-9); t++) {
    const double v = t * y_step;
    s += line_element(kLeft, py(v), kRight, py(v), "#e0e0e0", 1.0);
    char label[64];
    std::snprintf(label, sizeof label, "%.*f", y_decimals, v);
    s += text_element(kLeft - 8.0, py(v) + 4.0, label, "end", 11.0);
  }
  s += text_element(
      kLeft - 52.0, (plot_top + plot_bottom) / 2.0, "distance (\xc3\x85)", "middle", 13.0,
      (" transform=\"rotate(-90 " + num(kLeft - 52.0) + " " + num((plot_top + plot_bottom) / 2.0) + ")\"").c_str());
  // A bar takes 80% of its pair's strip: 4 units for 150 pairs. For 1500 pairs that would be 0.4,
  // so the minimum of 0.5 applies and keeps the bars visible.
  const double bar_width = std::max(0.5, (kRight - kLeft) / static_cast<double>(n) * 0.8);
  for (size_t d = 0; d < view.domains.size(); d++) {
    std::string path;
    for (size_t t = 0; t < n; t++) {
      // Each domain scans all pairs again, which costs domains times pairs but yields a single
      // path element per colour. A pair whose index matches no domain gets no bar; a negative one
      // becomes a huge number in the cast and matches none.
      if (static_cast<size_t>(view.pairs[t].domain) != d) continue;
      // Each bar is a vertical stroke from the baseline up to the distance, centred on its pair by
      // the + 0.5. Its width comes from stroke-width, not from a filled shape.
      path += 'M';
      path += num(px(static_cast<double>(t) + 0.5));
      path += ' ';
      path += num(plot_bottom);
      path += 'V';
      path += num(py(view.pairs[t].d_domain));
    }
    // A domain without pairs leaves no empty path element behind.
    if (path.empty()) continue;
    s += "<path d=\"" + path + "\" stroke=\"" + hex_colour(view.domains[d].colour.data()) + "\" stroke-width=\"" +
         num(bar_width) + "\" fill=\"none\"/>\n";
  }
  std::string points;
  for (size_t t = 0; t < n; t++) {
    if (t > 0) points += ' ';
    // Uses the same centres as the bars, so line and bar of one pair align. It is drawn after them
    // so that tall bars do not hide it.
    points += num(px(static_cast<double>(t) + 0.5)) + "," + num(py(view.pairs[t].d_global));
  }
  s += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1.2\"/>\n";
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(plot_top) + "\" width=\"" + num(kRight - kLeft) + "\" height=\"" +
       num(kProfileHeight) + "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";
  // The two end labels are anchored inwards, so they stay within the panel's edges.
  s += text_element(kLeft, plot_bottom + 18.0, view.pairs.front().p_label, "start", 10.0);
  s += text_element(kRight, plot_bottom + 18.0, view.pairs.back().p_label, "end", 10.0);
  s += text_element(kLeft, plot_bottom + 36.0,
                    "bars: after the fit of the pair's own domain, in its colour; grey line: after the fit of all pairs",
                    "start", 10.0, " fill=\"#666666\"");
  s += "</g>\n";
  *p_bottom = plot_bottom + 56.0;
  return s;
}

}  // namespace

// The panels are built before the header is written, because the width, height and viewBox line
// needs the final bottom, known only after the last panel.
std::string make_compare_svg_plot(const CompareResult& result, const CompareView& view) {
  double bottom = 0.0;
  const std::string curve = curve_panel(result);
  const std::string regions = region_panel(result, view, &bottom);
  // The order region, domain, profile is fixed, as each call starts where the previous one ended.
  // Passing bottom both as top and as the output works because top is a copy taken at the call.
  const std::string domains = domain_panel(result, view, bottom, &bottom);
  const std::string profile = profile_panel(view, bottom, &bottom);
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The viewBox repeats the width and height, so one user unit is one pixel at the natural size.
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(bottom) +
       "\" viewBox=\"0 0 " + num(kWidth) + " " + num(bottom) + "\" font-family=\"" + kFont + "\">\n";
  // The title does not go through text_element, so the captions have to be escaped here; a caption
  // with < or & would otherwise break the XML.
  s += "<title>" + escape_markup_text("RMSDh(k): " + view.p_caption + " vs " + view.q_caption) +
       "</title>\n";
  // The background has to come first, since SVG paints in document order and it would cover
  // whatever precedes it.
  s += "<rect x=\"0\" y=\"0\" width=\"" + num(kWidth) + "\" height=\"" + num(bottom) + "\" fill=\"#ffffff\"/>\n";
  s += text_element(kWidth / 2.0, 30.0, "RMSDh(k) against the number of hinges k", "middle", 18.0,
                    " font-weight=\"bold\"");
  // Captions are passed unescaped because text_element escapes them; doing it here as well would
  // show the entities as text. The minimum region size is mentioned only above 1, where it
  // actually restricts the cut.
  s += text_element(kWidth / 2.0, 54.0,
                    "P: " + view.p_caption + ";  Q: " + view.q_caption + ";  " +
                        std::to_string(result.analysis.n) + " paired residues;  RMSD " +
                        format_real("%.3f", result.analysis.rmsd) + " \xc3\x85" +
                        (result.choice.min_region > 1
                             ? ";  regions of at least " + std::to_string(result.choice.min_region) + " residues"
                             : std::string()),
                    "middle", 12.0);
  s += curve;
  s += regions;
  s += domains;
  s += profile;
  s += "</svg>\n";
  return s;
}

}  // namespace hingefit
