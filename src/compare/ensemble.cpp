// The joint analysis of an ensemble: reference, summed range table, shared cut,
// its domains, and each frame's motions and the residues' fluctuations at it.
#include "compare/ensemble.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <new>

#include "compare/compare.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/range_lanes.h"
#include "rmsdh/summed_table.h"
#include "rmsdh/threads.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// Frames of one batch of the table's pass. Each thread takes a row of the range
/// table and does it for every frame of the batch in frame order, so that every
/// sum is added in the same order whatever the thread count.
constexpr INT kBatchFrames = 48;

/// The mean structure is taken as settled once a round moves it by less than this
/// (root mean square over the points, in angstroms): well above the rounding of
/// single-precision coordinates, in which the frames and the reference are held.
constexpr double kMeanSettled = 1e-5;
constexpr INT kMeanRounds = 100;

/// The source read with the frame selection applied.
struct SelectedReader {
  const EnsembleSource* source;
  const EnsembleSettings* settings;
  long long index = -1;  ///< source number of the last frame read
};

BOOL rewind_selected(SelectedReader* p_reader, std::string* p_reason) {
  p_reader->index = -1;
  return p_reader->source->rewind(p_reader->source->state, p_reason);
}

/// The next frame taken, with its source number; *p_end once none is left.
BOOL next_selected(SelectedReader* p_reader, Coordinates* xyz, long long* p_frame, BOOL* p_end, std::string* p_reason) {
  const EnsembleSettings& s = *p_reader->settings;
  for (;;) {
    if (s.last >= 0 && p_reader->index + 1 >= s.last) {
      *p_end = TRUE;
      return TRUE;
    }
    BOOL end = FALSE;
    if (!p_reader->source->next(p_reader->source->state, xyz, &end, p_reason)) return FALSE;
    if (end) {
      *p_end = TRUE;
      return TRUE;
    }
    const long long i = ++p_reader->index;
    if (i < s.first || (i - s.first) % s.stride != 0) continue;
    *p_frame = i;
    *p_end = FALSE;
    return TRUE;
  }
}

void report_progress(const EnsembleSettings& settings, const char* stage, long long done) {
  if (settings.progress.report != nullptr) settings.progress.report(settings.progress.state, stage, done);
}

/// x' = r q + t applied to one point.
void move_point(const double r[3][3], const double t[3], const Coordinates& q, double out[3]) {
  for (INT a = 0; a < 3; a++) {
    out[a] = r[a][0] * q.c[0] + r[a][1] * q.c[1] + r[a][2] * q.c[2] + t[a];
  }
}

/// Sums of the deviations from the reference of each point, for its fluctuation.
struct Fluctuation {
  std::vector<double> sum;     ///< 3 a point
  std::vector<double> sum_sq;  ///< 1 a point
};

void add_fluctuation(Fluctuation* p_f, INT i, const double moved[3], const Coordinates& ref) {
  double sq = 0.0;
  for (INT a = 0; a < 3; a++) {
    // Deviations from the reference stay small, so that the squares lose no digits
    // to the coordinates' distance from the origin.
    const double d = moved[a] - static_cast<double>(ref.c[a]);
    p_f->sum[3 * static_cast<size_t>(i) + a] += d;
    sq += d * d;
  }
  p_f->sum_sq[static_cast<size_t>(i)] += sq;
}

std::vector<double> finish_fluctuation(const Fluctuation& f, long long count) {
  const size_t n = f.sum_sq.size();
  std::vector<double> rmsf(n);
  const double m = static_cast<double>(count);
  for (size_t i = 0; i < n; i++) {
    double mean_sq = 0.0;
    for (size_t a = 0; a < 3; a++) mean_sq += (f.sum[3 * i + a] / m) * (f.sum[3 * i + a] / m);
    rmsf[i] = std::sqrt(std::max(0.0, f.sum_sq[i] / m - mean_sq));
  }
  return rmsf;
}

std::vector<double> points_as_doubles(const std::vector<Coordinates>& points) {
  std::vector<double> out(3 * points.size());
  for (size_t i = 0; i < points.size(); i++) {
    for (size_t a = 0; a < 3; a++) out[3 * i + a] = static_cast<double>(points[i].c[a]);
  }
  return out;
}

/// The reference: a frame of the selection, or the mean structure of all of them
/// after iterative superposition onto it.
BOOL find_reference(SelectedReader* p_reader, INT n, EnsembleResult* p_result, std::string* p_reason) {
  const EnsembleSettings& s = *p_reader->settings;
  std::vector<Coordinates> frame(static_cast<size_t>(n));
  std::vector<INT> all(static_cast<size_t>(n));
  for (INT i = 0; i < n; i++) all[static_cast<size_t>(i)] = i;
  long long frame_no = 0;
  BOOL end = FALSE;
  if (!rewind_selected(p_reader, p_reason)) return FALSE;
  if (!s.reference_mean) {
    for (;;) {
      if (!next_selected(p_reader, frame.data(), &frame_no, &end, p_reason)) return FALSE;
      if (end) {
        *p_reason = format_text("frame %lld is not among the frames taken", s.reference);
        return FALSE;
      }
      if (s.reference < 0 || frame_no == s.reference) break;
    }
    p_result->reference = frame_no;
    p_result->reference_points = frame;
    return TRUE;
  }
  if (!next_selected(p_reader, frame.data(), &frame_no, &end, p_reason)) return FALSE;
  if (end) {
    *p_reason = "no frame is taken";
    return FALSE;
  }
  std::vector<Coordinates> ref = frame;
  std::vector<double> mean(3 * static_cast<size_t>(n));
  // The last mean in double, so that the change between rounds is not the
  // rounding of the single-precision copy the frames are fitted to.
  std::vector<double> last = points_as_doubles(ref);
  INT round = 0;
  for (round = 1; round <= kMeanRounds; round++) {
    std::fill(mean.begin(), mean.end(), 0.0);
    long long count = 0;
    if (!rewind_selected(p_reader, p_reason)) return FALSE;
    for (;;) {
      if (!next_selected(p_reader, frame.data(), &frame_no, &end, p_reason)) return FALSE;
      if (end) break;
      double r[3][3];
      double t[3];
      double rss;
      if (!fit_ensemble_points(ref.data(), frame.data(), all.data(), n, r, t, &rss)) {
        *p_reason = format_text("cannot superpose frame %lld on the mean structure", frame_no);
        return FALSE;
      }
      for (INT i = 0; i < n; i++) {
        double moved[3];
        move_point(r, t, frame[static_cast<size_t>(i)], moved);
        for (INT a = 0; a < 3; a++) mean[3 * static_cast<size_t>(i) + a] += moved[a];
      }
      count++;
    }
    double change = 0.0;
    for (INT i = 0; i < n; i++) {
      for (INT a = 0; a < 3; a++) {
        const size_t c = 3 * static_cast<size_t>(i) + static_cast<size_t>(a);
        const double m = mean[c] / static_cast<double>(count);
        change += (m - last[c]) * (m - last[c]);
        last[c] = m;
        ref[static_cast<size_t>(i)].c[a] = static_cast<AtomRealType>(m);
      }
    }
    report_progress(s, "mean structure", count);
    if (std::sqrt(change / n) < kMeanSettled) break;
  }
  p_result->reference = -1;
  p_result->mean_rounds = std::min(round, kMeanRounds);
  p_result->reference_points = ref;
  return TRUE;
}

/// One frame of a batch: its prefix statistics against the reference.
struct BatchFrame {
  CoordinatesListGuard points;
  RMSDRelationsListDouble relations{0, nullptr, nullptr};
  PrefixColumnsDouble columns;
  ~BatchFrame() { free_rmsd_relations_list_double(&relations); }
};

/// The pass that sums the frames' range tables into ranges (n x n, s < e used),
/// finds the farthest frame and counts the frames.
BOOL sum_range_tables(SelectedReader* p_reader, INT n, const std::vector<Coordinates>& reference,
                      std::vector<double>* p_ranges, std::vector<Coordinates>* p_farthest, long long* p_farthest_no,
                      long long* p_count, std::string* p_reason) {
  const EnsembleSettings& s = *p_reader->settings;
  CoordinatesList ref_list{n, -n, const_cast<Coordinates*>(reference.data())};
  std::vector<BatchFrame> batch(kBatchFrames);
  for (BatchFrame& f : batch) {
    if (!init_coordinates_list(&f.points.list, n) || !allocate_rmsd_relations_list_double(&f.relations, n)) {
      *p_reason = format_text("too little memory for %d points", n);
      return FALSE;
    }
    f.points.list.n = n;
  }
  const bool lanes = active_vector_kernel() != VectorKernel::kPlain;
  const double ranges_per_frame = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
  const INT threads = thread_count(s.n_threads, ranges_per_frame * kBatchFrames, 2048.0, n);
  double* ranges = p_ranges->data();
  double farthest_mssd = -1.0;
  long long count = 0;
  if (!rewind_selected(p_reader, p_reason)) return FALSE;
  BOOL end = FALSE;
  while (!end) {
    INT in_batch = 0;
    while (in_batch < kBatchFrames) {
      BatchFrame& f = batch[static_cast<size_t>(in_batch)];
      long long frame_no = 0;
      if (!next_selected(p_reader, f.points.list.list, &frame_no, &end, p_reason)) return FALSE;
      if (end) break;
      if (!compute_RMSD_relations_list_double(&f.relations, &ref_list, 0, &f.points.list, 0, n) ||
          (lanes && !make_prefix_columns_double(&f.columns, &f.relations))) {
        *p_reason = format_text("cannot compute the statistics of frame %lld", frame_no);
        return FALSE;
      }
      DOUBLE mssd = 0.0;
      if (!range_MSSD_query_double(&mssd, 0, n - 1, &f.relations)) {
        *p_reason = format_text("cannot superpose frame %lld", frame_no);
        return FALSE;
      }
      if (mssd > farthest_mssd) {
        farthest_mssd = mssd;
        *p_farthest_no = frame_no;
        p_farthest->assign(f.points.list.list, f.points.list.list + n);
      }
      in_batch++;
    }
    if (in_batch == 0) break;
    std::atomic<INT> next_row{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
      std::vector<AtomRealType> row(static_cast<size_t>(n));
      while (!failed.load(std::memory_order_relaxed)) {
        const INT r = next_row.fetch_add(1, std::memory_order_relaxed);
        if (r >= n - 1) return;
        double* sum = ranges + static_cast<size_t>(r) * static_cast<size_t>(n);
        for (INT b = 0; b < in_batch; b++) {
          BatchFrame& f = batch[static_cast<size_t>(b)];
          if (lanes) {
            if (!compute_range_MSSD_row_double(row.data() + r + 1, r, r + 1, n - 1 - r, f.columns, &f.relations)) {
              failed.store(true);
              return;
            }
            for (INT e = r + 1; e < n; e++) sum[e] += static_cast<double>(row[static_cast<size_t>(e)]);
          } else {
            for (INT e = r + 1; e < n; e++) {
              DOUBLE mssd;
              if (!range_MSSD_query_double(&mssd, r, e, &f.relations)) {
                failed.store(true);
                return;
              }
              // Rounded as the lanes round it, so that both kernels sum the same values.
              sum[e] += static_cast<double>(static_cast<AtomRealType>(mssd));
            }
          }
        }
      }
    };
    run_on_threads(threads, work);
    if (failed.load()) {
      *p_reason = "cannot compute a range of the summed table";
      return FALSE;
    }
    count += in_batch;
    report_progress(s, "range tables", count);
  }
  *p_count = count;
  return TRUE;
}

/// Points of each domain, in chain order.
std::vector<std::vector<INT>> domain_points(const EnsembleResult& result) {
  std::vector<std::vector<INT>> points(result.domains.domains.size());
  const std::vector<INT> of = ensemble_domain_of_points(result);
  for (INT i = 0; i < result.n; i++) points[static_cast<size_t>(of[static_cast<size_t>(i)])].push_back(i);
  return points;
}

/// The pass at the joint cut: each frame's figures and the fluctuations.
BOOL measure_frames(SelectedReader* p_reader, EnsembleResult* p_result, std::string* p_reason) {
  const INT n = p_result->n;
  const std::vector<Coordinates>& ref = p_result->reference_points;
  std::vector<INT> all(static_cast<size_t>(n));
  for (INT i = 0; i < n; i++) all[static_cast<size_t>(i)] = i;
  const std::vector<std::vector<INT>> domains = domain_points(*p_result);
  const size_t n_domains = domains.size();
  const size_t reference_domain = static_cast<size_t>(p_result->domains.reference);
  std::vector<std::array<double, 3>> centres(n_domains, {0.0, 0.0, 0.0});
  for (size_t d = 0; d < n_domains; d++) {
    for (INT i : domains[d]) {
      for (INT a = 0; a < 3; a++) centres[d][a] += static_cast<double>(ref[static_cast<size_t>(i)].c[a]);
    }
    for (INT a = 0; a < 3; a++) centres[d][a] /= static_cast<double>(std::max<size_t>(1, domains[d].size()));
  }
  Fluctuation global{std::vector<double>(3 * static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
  Fluctuation local = global;
  std::vector<Coordinates> frame(static_cast<size_t>(n));
  std::vector<double> dr(9 * n_domains);
  std::vector<double> dt(3 * n_domains);
  long long frame_no = 0;
  BOOL end = FALSE;
  const INT keep = p_reader->settings->keep_frames;
  const long long keep_every = keep > 0 ? (p_result->n_frames + keep - 1) / keep : 0;
  long long count_seen = 0;
  if (!rewind_selected(p_reader, p_reason)) return FALSE;
  p_result->frames.clear();
  p_result->kept.clear();
  for (;;) {
    if (!next_selected(p_reader, frame.data(), &frame_no, &end, p_reason)) return FALSE;
    if (end) break;
    EnsembleFrame out;
    out.frame = frame_no;
    double r[3][3];
    double t[3];
    double rss = 0.0;
    if (!fit_ensemble_points(ref.data(), frame.data(), all.data(), n, r, t, &rss)) {
      *p_reason = format_text("cannot superpose frame %lld", frame_no);
      return FALSE;
    }
    out.rmsd = std::sqrt(rss / n);
    for (INT i = 0; i < n; i++) {
      double moved[3];
      move_point(r, t, frame[static_cast<size_t>(i)], moved);
      add_fluctuation(&global, i, moved, ref[static_cast<size_t>(i)]);
    }
    double rssh = 0.0;
    INT first = 0;
    for (INT last : p_result->last_pairs) {
      double region_rss = 0.0;
      if (last > first && !fit_ensemble_points(ref.data(), frame.data(), all.data() + first, last - first + 1, r, t,
                                               &region_rss)) {
        *p_reason = format_text("cannot superpose a region of frame %lld", frame_no);
        return FALSE;
      }
      rssh += last > first ? region_rss : 0.0;
      first = last + 1;
    }
    out.rmsdh = std::sqrt(rssh / n);
    for (size_t d = 0; d < n_domains; d++) {
      double (*rd)[3] = reinterpret_cast<double (*)[3]>(&dr[9 * d]);
      double* td = &dt[3 * d];
      double unused;
      if (!fit_ensemble_points(ref.data(), frame.data(), domains[d].data(), static_cast<INT>(domains[d].size()), rd,
                               td, &unused)) {
        *p_reason = format_text("cannot superpose a domain of frame %lld", frame_no);
        return FALSE;
      }
      for (INT i : domains[d]) {
        double moved[3];
        move_point(rd, td, frame[static_cast<size_t>(i)], moved);
        add_fluctuation(&local, i, moved, ref[static_cast<size_t>(i)]);
      }
    }
    // Superposed by the reference domain, the frame is Q' = Rref q + tref; a domain
    // fitted by q ~ Rd^T (p - td) therefore moves from its reference place by
    // x' = Rref Rd^T x + tref - Rref Rd^T td.
    out.motions.resize(n_domains);
    const double (*rr)[3] = reinterpret_cast<const double (*)[3]>(&dr[9 * reference_domain]);
    const double* tr = &dt[3 * reference_domain];
    for (size_t d = 0; d < n_domains; d++) {
      const double (*rd)[3] = reinterpret_cast<const double (*)[3]>(&dr[9 * d]);
      const double* td = &dt[3 * d];
      double m[3][3];
      double shift[3];
      for (INT a = 0; a < 3; a++) {
        for (INT b = 0; b < 3; b++) m[a][b] = rr[a][0] * rd[b][0] + rr[a][1] * rd[b][1] + rr[a][2] * rd[b][2];
      }
      for (INT a = 0; a < 3; a++) shift[a] = tr[a] - (m[a][0] * td[0] + m[a][1] * td[1] + m[a][2] * td[2]);
      if (d == reference_domain) {
        out.motions[d] = DomainMotion();
      } else {
        set_ensemble_screw(m, shift, centres[d].data(), &out.motions[d]);
      }
    }
    if (keep_every > 0 && (count_seen % keep_every == 0 || count_seen + 1 == p_result->n_frames)) {
      EnsembleKeptFrame kept;
      kept.frame = frame_no;
      kept.points.resize(static_cast<size_t>(n));
      for (INT i = 0; i < n; i++) {
        double moved[3];
        move_point(rr, tr, frame[static_cast<size_t>(i)], moved);
        for (INT a = 0; a < 3; a++) kept.points[static_cast<size_t>(i)].c[a] = static_cast<AtomRealType>(moved[a]);
      }
      p_result->kept.push_back(std::move(kept));
    }
    count_seen++;
    p_result->frames.push_back(std::move(out));
    if (p_result->frames.size() % 256 == 0) {
      report_progress(*p_reader->settings, "motions", static_cast<long long>(p_result->frames.size()));
    }
  }
  const long long count = static_cast<long long>(p_result->frames.size());
  p_result->rmsf_global = finish_fluctuation(global, count);
  p_result->rmsf_domain = finish_fluctuation(local, count);
  return TRUE;
}

BOOL settings_fit(const EnsembleSettings& s, INT n, std::string* p_reason) {
  if (n < 2) {
    *p_reason = format_text("%d point%s a frame; at least 2 are needed", n, n == 1 ? "" : "s");
    return FALSE;
  }
  if (s.first < 0 || s.stride < 1 || (s.last >= 0 && s.last <= s.first)) {
    *p_reason = "the frame selection takes no frame";
    return FALSE;
  }
  if (s.min_region < 1 || max_hinges_for_min_region(n, s.min_region) < 0) {
    *p_reason = format_text("--min-region %d exceeds the %d points", s.min_region, n);
    return FALSE;
  }
  return TRUE;
}

BOOL trace_cut(pRMSDh_DP_table table, INT min_region, INT k, INT* last_pairs) {
  return min_region == 1 ? traverse_RMSDh_DP_table_for_k(table, k, last_pairs)
                         : traverse_RMSDh_DP_table_min_region(table, min_region, k, last_pairs);
}

struct TableGuard {
  RMSDh_DP_table table{};
  ~TableGuard() { free_RMSDh_DP_table(&table); }
};

}  // namespace

BOOL fit_ensemble_points(const Coordinates* p, const Coordinates* q, const INT* idx, INT count, double r[3][3],
                         double t[3], double* p_rss) {
  if (count <= 0) return FALSE;
  double pc[3] = {0, 0, 0};
  double qc[3] = {0, 0, 0};
  for (INT k = 0; k < count; k++) {
    for (INT a = 0; a < 3; a++) {
      pc[a] += static_cast<double>(p[idx[k]].c[a]);
      qc[a] += static_cast<double>(q[idx[k]].c[a]);
    }
  }
  for (INT a = 0; a < 3; a++) {
    pc[a] /= count;
    qc[a] /= count;
  }
  double h[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (INT k = 0; k < count; k++) {
    double dp[3];
    double dq[3];
    for (INT a = 0; a < 3; a++) {
      dp[a] = static_cast<double>(p[idx[k]].c[a]) - pc[a];
      dq[a] = static_cast<double>(q[idx[k]].c[a]) - qc[a];
    }
    for (INT a = 0; a < 3; a++) {
      for (INT b = 0; b < 3; b++) h[3 * a + b] += dq[a] * dp[b];
    }
  }
  double rot[3][3];
  if (count == 1) {
    for (INT a = 0; a < 3; a++) {
      for (INT b = 0; b < 3; b++) rot[a][b] = a == b ? 1.0 : 0.0;
    }
  } else if (!compute_R_from_H_double(rot, h)) {
    return FALSE;
  }
  // The residual from the moved points, which cancels nothing.
  double rss = 0.0;
  for (INT k = 0; k < count; k++) {
    for (INT a = 0; a < 3; a++) {
      double moved = 0.0;
      for (INT b = 0; b < 3; b++) moved += rot[a][b] * (static_cast<double>(q[idx[k]].c[b]) - qc[b]);
      const double d = moved - (static_cast<double>(p[idx[k]].c[a]) - pc[a]);
      rss += d * d;
    }
  }
  for (INT a = 0; a < 3; a++) {
    t[a] = pc[a] - (rot[a][0] * qc[0] + rot[a][1] * qc[1] + rot[a][2] * qc[2]);
    for (INT b = 0; b < 3; b++) r[a][b] = rot[a][b];
  }
  *p_rss = rss;
  return TRUE;
}

void set_ensemble_screw(const double r[3][3], const double t[3], const double centre[3], DomainMotion* p_motion) {
  DomainMotion m;
  for (INT a = 0; a < 3; a++) {
    m.shift[a] = t[a];
    for (INT b = 0; b < 3; b++) m.rotation[a][b] = r[a][b];
  }
  const double cos_angle = std::clamp(0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0), -1.0, 1.0);
  const double angle = std::acos(cos_angle);
  m.rotation_deg = angle * 180.0 / M_PI;
  double u[3] = {r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
  double norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (angle > 0.5 * M_PI && norm < 1e-3) {
    // Near a half turn the skew part (2 sin(angle) u) vanishes and loses its
    // digits; the axis is then the column of the largest diagonal element of
    // (R + R^T) / 2 + I, which is 2 u u^T at a half turn, and what is left of the
    // skew part only says which way round it points.
    const double skew[3] = {u[0], u[1], u[2]};
    INT best = 0;
    for (INT a = 1; a < 3; a++) {
      if (r[a][a] > r[best][best]) best = a;
    }
    for (INT a = 0; a < 3; a++) u[a] = 0.5 * (r[a][best] + r[best][a]);
    u[best] = 1.0 + r[best][best];
    if (u[0] * skew[0] + u[1] * skew[1] + u[2] * skew[2] < 0.0) {
      for (INT a = 0; a < 3; a++) u[a] = -u[a];
    }
    norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  }
  const double t_norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  if (angle < 1e-9 || norm <= 0.0) {
    // A pure translation: no axis to place.
    m.has_axis = FALSE;
    m.translation = t_norm;
    if (t_norm > 0.0) {
      for (INT a = 0; a < 3; a++) m.direction[a] = t[a] / t_norm;
    }
    *p_motion = m;
    return;
  }
  for (INT a = 0; a < 3; a++) u[a] /= norm;
  m.has_axis = TRUE;
  for (INT a = 0; a < 3; a++) m.direction[a] = u[a];
  m.translation = t[0] * u[0] + t[1] * u[1] + t[2] * u[2];
  // The axis point c with (I - R) c = t_perp and c perpendicular to u is
  // (t_perp + cot(angle / 2) u x t_perp) / 2; then the point nearest the centre.
  double perp[3];
  for (INT a = 0; a < 3; a++) perp[a] = t[a] - m.translation * u[a];
  const double cot_half = 1.0 / std::tan(0.5 * angle);
  const double cross[3] = {u[1] * perp[2] - u[2] * perp[1], u[2] * perp[0] - u[0] * perp[2],
                           u[0] * perp[1] - u[1] * perp[0]};
  double c[3];
  for (INT a = 0; a < 3; a++) c[a] = 0.5 * (perp[a] + cot_half * cross[a]);
  const double along = (centre[0] - c[0]) * u[0] + (centre[1] - c[1]) * u[1] + (centre[2] - c[2]) * u[2];
  for (INT a = 0; a < 3; a++) m.point[a] = c[a] + along * u[a];
  *p_motion = m;
}

std::vector<INT> ensemble_domain_of_points(const EnsembleResult& result) {
  std::vector<INT> of(static_cast<size_t>(result.n), 0);
  INT first = 0;
  for (size_t r = 0; r < result.last_pairs.size(); r++) {
    const INT d = r < result.domains.region_domain.size() ? result.domains.region_domain[r] : 0;
    for (INT i = first; i <= result.last_pairs[r]; i++) of[static_cast<size_t>(i)] = d;
    first = result.last_pairs[r] + 1;
  }
  return of;
}

BOOL run_ensemble_analysis(const EnsembleSource& source, const EnsembleSettings& settings, EnsembleResult* p_result,
                           std::string* p_reason) {
  const INT n = source.n;
  if (source.rewind == nullptr || source.next == nullptr) {
    *p_reason = "no source of frames";
    return FALSE;
  }
  if (!settings_fit(settings, n, p_reason)) return FALSE;
  EnsembleResult result;
  result.n = n;
  result.reference_mean = settings.reference_mean;
  SelectedReader reader{&source, &settings};
  if (!find_reference(&reader, n, &result, p_reason)) return FALSE;

  std::vector<double> ranges;
  std::vector<Coordinates> farthest;
  try {
    ranges.assign(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    *p_reason = format_text("too little memory for the summed table of %d points", n);
    return FALSE;
  }
  long long count = 0;
  if (!sum_range_tables(&reader, n, result.reference_points, &ranges, &farthest, &result.farthest, &count,
                        p_reason)) {
    return FALSE;
  }
  if (count < 2) {
    *p_reason = format_text("%lld frame%s taken; at least 2 are needed", count, count == 1 ? "" : "s");
    return FALSE;
  }
  result.n_frames = count;

  // The programme runs on the mean table, whose RMSDh(k) is the root of the mean
  // squared deviation pooled over every point of every frame.
  const INT L = settings.min_region;
  result.max_k = max_hinges_for_min_region(n, L);
  TableGuard table;
  if (!init_RMSDh_DP_table_from_ranges(&table.table, ranges.data(), n, result.max_k, 1.0 / static_cast<double>(count))) {
    *p_reason = describe_RMSDh_table_failure(n, result.max_k);
    return FALSE;
  }
  const BOOL done = L == 1 ? execute_RMSDh_DP_with_threads(&table.table, settings.n_threads)
                           : execute_RMSDh_DP_min_region(&table.table, L);
  if (!done) {
    *p_reason = describe_RMSDh_table_failure(n, result.max_k);
    return FALSE;
  }
  result.rmsdh.assign(table.table.rmsdh_k_array, table.table.rmsdh_k_array + result.max_k + 1);
  std::vector<INT> cut(static_cast<size_t>(result.max_k) + 1);
  result.cost.resize(static_cast<size_t>(result.max_k) + 1);
  for (INT k = 0; k <= result.max_k; k++) {
    if (!trace_cut(&table.table, L, k, cut.data())) {
      *p_reason = format_text("cannot trace the cut for %d hinges", k);
      return FALSE;
    }
    double cost = 0.0;
    INT first = 0;
    for (INT r = 0; r <= k; r++) {
      const INT last = cut[static_cast<size_t>(r)];
      if (last > first) cost += ranges[static_cast<size_t>(first) * static_cast<size_t>(n) + last];
      first = last + 1;
    }
    result.cost[static_cast<size_t>(k)] = cost;
  }

  // The rule weighs every cut on all the frames at once: the noise from their pooled
  // residuals within the regions, the evidence from the residual summed over them,
  // the domains from their motions across the frames. The frame that moved farthest
  // gives the domains' motions the result shows.
  const std::vector<double> p_points = points_as_doubles(result.reference_points);
  DomainFrames frames;
  frames.p = p_points.data();
  frames.n = n;
  frames.n_frames = count;
  frames.motion_frame = (result.farthest - settings.first) / settings.stride;
  frames.visit = [&reader, n](const std::function<void(const double*)>& each, std::string* p_why) {
    if (!rewind_selected(&reader, p_why)) return FALSE;
    std::vector<Coordinates> frame(static_cast<size_t>(n));
    for (;;) {
      BOOL end = FALSE;
      long long frame_no = 0;
      if (!next_selected(&reader, frame.data(), &frame_no, &end, p_why)) return FALSE;
      if (end) return TRUE;
      const std::vector<double> q = points_as_doubles(frame);
      each(q.data());
    }
  };
  std::string why;
  if (settings.requested_k >= 0) {
    result.k_requested = TRUE;
    result.k = static_cast<INT>(std::min<long long>(settings.requested_k, result.max_k));
  } else {
    if (!choose_domain_hinges(frames, &table.table, result.max_k, L, settings.domains, &result.choice, &why)) {
      *p_reason = "cannot choose k: " + why;
      return FALSE;
    }
    result.k = result.choice.k;
  }
  result.last_pairs.resize(static_cast<size_t>(result.k) + 1);
  if (!trace_cut(&table.table, L, result.k, result.last_pairs.data())) {
    *p_reason = format_text("cannot trace the cut for %d hinges", result.k);
    return FALSE;
  }
  if (!find_domains(frames, result.last_pairs.data(), result.k + 1, settings.domains, &result.domains, &why)) {
    *p_reason = "cannot group the regions into domains: " + why;
    return FALSE;
  }
  if (!measure_frames(&reader, &result, p_reason)) return FALSE;
  *p_result = std::move(result);
  return TRUE;
}

namespace {

BOOL rewind_array(void* state, std::string* /*p_reason*/) {
  static_cast<EnsembleArraySource*>(state)->next = 0;
  return TRUE;
}

}  // namespace

EnsembleSource make_ensemble_array_source(EnsembleArraySource* p_array, INT n) {
  EnsembleSource source;
  source.n = n;
  source.state = p_array;
  source.rewind = rewind_array;
  p_array->n = n;
  source.next = [](void* state, Coordinates* xyz, BOOL* p_end, std::string* /*p_reason*/) -> BOOL {
    EnsembleArraySource* a = static_cast<EnsembleArraySource*>(state);
    if (a->next >= a->n_frames) {
      *p_end = TRUE;
      return TRUE;
    }
    const double* f = a->xyz + 3 * static_cast<size_t>(a->next) * static_cast<size_t>(a->n);
    for (INT i = 0; i < a->n; i++) {
      for (INT c = 0; c < 3; c++) xyz[i].c[c] = static_cast<AtomRealType>(f[3 * static_cast<size_t>(i) + c]);
    }
    a->next++;
    *p_end = FALSE;
    return TRUE;
  };
  return source;
}

}  // namespace hingefit
