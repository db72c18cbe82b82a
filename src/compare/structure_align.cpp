// compare: the TM-score-driven structural alignment and its flexible refinement by
// domains. Points are 3 doubles each; an alignment is two increasing index lists.
//
// Sections: superposition (quaternion fit, TM-score optimisation), dynamic
// programming, initial alignments, rigid alignment, flexible refinement.
#include "compare/structure_align.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "rmsdh/threads.h"

namespace hingefit {

namespace {

// ---------------------------------------------------------------------------
// Superposition
// ---------------------------------------------------------------------------

void apply_motion(const AlignMotion& m, const double* x, double* y) {
  for (int a = 0; a < 3; a++) {
    y[a] = m.rotation[a][0] * x[0] + m.rotation[a][1] * x[1] + m.rotation[a][2] * x[2] + m.shift[a];
  }
}

double squared_distance_moved(const AlignMotion& m, const double* p, const double* q) {
  double y[3];
  apply_motion(m, q, y);
  const double dx = p[0] - y[0], dy = p[1] - y[1], dz = p[2] - y[2];
  return dx * dx + dy * dy + dz * dz;
}

/// Eigenvector of the largest eigenvalue of a symmetric 4x4 matrix (cyclic Jacobi).
void largest_eigenvector4(double a[4][4], double v_out[4]) {
  double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double scale = 0.0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) scale += a[i][j] * a[i][j];
  for (int sweep = 0; sweep < 50; sweep++) {
    double off = 0.0;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) off += a[i][j] * a[i][j];
    // Converged when what is left off the diagonal is rounding next to the whole.
    if (off <= 1e-30 * scale || off < 1e-300) break;
    for (int p = 0; p < 4; p++) {
      for (int q = p + 1; q < 4; q++) {
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 4; k++) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; k++) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; k++) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (a[i][i] > a[best][best]) best = i;
  for (int k = 0; k < 4; k++) v_out[k] = v[k][best];
}

/// Pair t of an index list, or t itself when the list is null (pairs in order).
inline INT at(const INT* index, INT t) { return index != nullptr ? index[t] : t; }

/// The least-squares motion of n pairs from their sums: of P's points, of Q's and
/// of the products q_a p_b.
AlignMotion motion_from_sums(INT n, const double sp[3], const double sq[3], const double sqp[3][3]) {
  double pc[3], qc[3];
  for (int a = 0; a < 3; a++) {
    pc[a] = sp[a] / n;
    qc[a] = sq[a] / n;
  }
  // S[a][b] = sum (q - qc)_a (p - pc)_b: the rotation that carries q onto p is the
  // quaternion of the largest eigenvalue of Horn's matrix of S.
  double s[3][3];
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) s[a][b] = sqp[a][b] - n * qc[a] * pc[b];
  double nm[4][4] = {
      {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
      {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
      {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
      {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
  double qv[4];
  largest_eigenvector4(nm, qv);
  const double norm = std::sqrt(qv[0] * qv[0] + qv[1] * qv[1] + qv[2] * qv[2] + qv[3] * qv[3]);
  const double w = qv[0] / norm, x = qv[1] / norm, y = qv[2] / norm, z = qv[3] / norm;
  AlignMotion m;
  m.rotation[0][0] = w * w + x * x - y * y - z * z;
  m.rotation[0][1] = 2 * (x * y - w * z);
  m.rotation[0][2] = 2 * (x * z + w * y);
  m.rotation[1][0] = 2 * (x * y + w * z);
  m.rotation[1][1] = w * w - x * x + y * y - z * z;
  m.rotation[1][2] = 2 * (y * z - w * x);
  m.rotation[2][0] = 2 * (x * z - w * y);
  m.rotation[2][1] = 2 * (y * z + w * x);
  m.rotation[2][2] = w * w - x * x - y * y + z * z;
  for (int a = 0; a < 3; a++) {
    m.shift[a] = pc[a] - (m.rotation[a][0] * qc[0] + m.rotation[a][1] * qc[1] + m.rotation[a][2] * qc[2]);
  }
  return m;
}

}  // namespace

BOOL fit_pairs(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n, AlignMotion* p_motion,
               double* p_rmsd) {
  if (n < 1) return FALSE;
  // One pass over the pairs: the sums of the points and of their products give the
  // centroids and the correlation matrix. This is the search's innermost step, and
  // at protein distances (hundreds of angstroms) double precision keeps far more
  // digits than the fit needs.
  double sp[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, sqp[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (INT t = 0; t < n; t++) {
    const double* x = p + 3 * at(p_index, t);
    const double* y = q + 3 * at(q_index, t);
    for (int a = 0; a < 3; a++) {
      sp[a] += x[a];
      sq[a] += y[a];
      for (int b = 0; b < 3; b++) sqp[a][b] += y[a] * x[b];
    }
  }
  const AlignMotion m = motion_from_sums(n, sp, sq, sqp);
  if (p_rmsd != nullptr) {
    // Summed directly after the move rather than from the eigenvalue, which loses
    // digits when the points nearly coincide.
    double sum = 0.0;
    for (INT t = 0; t < n; t++) sum += squared_distance_moved(m, p + 3 * at(p_index, t), q + 3 * at(q_index, t));
    *p_rmsd = std::sqrt(sum / n);
  }
  if (p_motion != nullptr) *p_motion = m;
  return TRUE;
}

double tm_score_d0(INT L) {
  if (L <= 21) return 0.5;
  return std::max(0.5, 1.24 * std::cbrt(static_cast<double>(L) - 15.0) - 1.8);
}

namespace {

/// The TM-score's parameters for one normalisation length.
struct TMScale {
  INT L;
  double d0sq;      ///< d0 squared
  double d_search;  ///< d0 kept between 4.5 and 8 A: the cut-off that grows a superposition
};

TMScale make_scale(INT L) {
  const double d0 = tm_score_d0(L);
  return {L, d0 * d0, std::min(8.0, std::max(4.5, d0))};
}

/// The TM-optimal superposition search over n pairs, starting from fragments of
/// decreasing length every `step` pairs; each start is grown over the pairs within
/// the search cut-off until they no longer change. Scratch lists come from the caller.
struct TMSearch {
  std::vector<INT> sel_p, sel_q, prev_p;
  std::vector<double> d2;
};

double tm_of_motion(const double* p, const double* q, const INT* pi, const INT* qi, INT n, const TMScale& scale,
                    const AlignMotion& m, std::vector<double>* p_d2) {
  double sum = 0.0;
  for (INT t = 0; t < n; t++) {
    const double d2 = squared_distance_moved(m, p + 3 * at(pi, t), q + 3 * at(qi, t));
    (*p_d2)[static_cast<size_t>(t)] = d2;
    sum += 1.0 / (1.0 + d2 / scale.d0sq);
  }
  return sum / scale.L;
}

/// The best superposition of one start of the search: the first of its highest
/// TM-score.
struct TMStartResult {
  double tm = -1.0;
  AlignMotion motion;
};

/// The pairs of a search gathered in order, one array a coordinate, so that the
/// passes over all of them run in the vector lanes.
struct TMPairs {
  INT n = 0;
  std::vector<double> px, py, pz, qx, qy, qz;
  /// The same a pair a record: P's point and 0, Q's point and 0, for the fits'
  /// sums, which add one pair at a time.
  std::vector<double> records;
};

void gather_tm_pairs(const double* p, const double* q, const INT* pi, const INT* qi, INT n, TMPairs* v) {
  v->n = n;
  for (std::vector<double>* a : {&v->px, &v->py, &v->pz, &v->qx, &v->qy, &v->qz}) a->resize(static_cast<size_t>(n));
  for (INT t = 0; t < n; t++) {
    const double* x = p + 3 * at(pi, t);
    const double* y = q + 3 * at(qi, t);
    v->px[static_cast<size_t>(t)] = x[0];
    v->py[static_cast<size_t>(t)] = x[1];
    v->pz[static_cast<size_t>(t)] = x[2];
    v->qx[static_cast<size_t>(t)] = y[0];
    v->qy[static_cast<size_t>(t)] = y[1];
    v->qz[static_cast<size_t>(t)] = y[2];
  }
  v->records.assign(8 * static_cast<size_t>(n), 0.0);
  for (INT t = 0; t < n; t++) {
    double* r = &v->records[8 * static_cast<size_t>(t)];
    for (int a = 0; a < 3; a++) {
      r[a] = p[3 * at(pi, t) + a];
      r[4 + a] = q[3 * at(qi, t) + a];
    }
  }
}

/// A start's lists: the distances and TM-score terms under the current motion, and
/// the pairs selected (positions in TMPairs).
struct TMStartScratch {
  std::vector<double> d2, term;
  std::vector<INT> sel;
};

/// d2[t], the squared distance of pair t under m (as squared_distance_moved forms
/// it), and term[t] = 1 / (1 + d2[t] / d0^2): the same operations for every pair.
__attribute__((always_inline)) inline void tm_terms_body(const TMPairs& v, const AlignMotion& m, double d0sq,
                                                         double* __restrict d2, double* __restrict term) {
  const double* __restrict px = v.px.data();
  const double* __restrict py = v.py.data();
  const double* __restrict pz = v.pz.data();
  const double* __restrict qx = v.qx.data();
  const double* __restrict qy = v.qy.data();
  const double* __restrict qz = v.qz.data();
  const double r00 = m.rotation[0][0], r01 = m.rotation[0][1], r02 = m.rotation[0][2];
  const double r10 = m.rotation[1][0], r11 = m.rotation[1][1], r12 = m.rotation[1][2];
  const double r20 = m.rotation[2][0], r21 = m.rotation[2][1], r22 = m.rotation[2][2];
  const double s0 = m.shift[0], s1 = m.shift[1], s2 = m.shift[2];
  const INT n = v.n;
  for (INT t = 0; t < n; t++) {
    const double y0 = r00 * qx[t] + r01 * qy[t] + r02 * qz[t] + s0;
    const double y1 = r10 * qx[t] + r11 * qy[t] + r12 * qz[t] + s1;
    const double y2 = r20 * qx[t] + r21 * qy[t] + r22 * qz[t] + s2;
    const double dx = px[t] - y0, dy = py[t] - y1, dz = pz[t] - y2;
    const double d = dx * dx + dy * dy + dz * dz;
    d2[t] = d;
    term[t] = 1.0 / (1.0 + d / d0sq);
  }
}

void tm_terms_plain(const TMPairs& v, const AlignMotion& m, double d0sq, double* d2, double* term) {
  tm_terms_body(v, m, d0sq, d2, term);
}

__attribute__((target("avx2"))) void tm_terms_avx2(const TMPairs& v, const AlignMotion& m, double d0sq, double* d2,
                                                   double* term) {
  tm_terms_body(v, m, d0sq, d2, term);
}

using TMTermsKernel = void (*)(const TMPairs&, const AlignMotion&, double, double*, double*);

TMTermsKernel tm_terms_kernel() {
  static const TMTermsKernel kernel = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &tm_terms_avx2 : &tm_terms_plain;
  }();
  return kernel;
}

/// tm_of_motion over the gathered pairs: the terms summed in pair order. Counts the
/// pairs closer than the cut-off cut2 (squared) on the way, in the time the sum's
/// additions wait for each other.
double tm_of_pairs(const TMPairs& v, const TMScale& scale, const AlignMotion& m, double cut2, INT* p_within,
                   TMStartScratch* s) {
  tm_terms_kernel()(v, m, scale.d0sq, s->d2.data(), s->term.data());
  const double* term = s->term.data();
  const double* d2 = s->d2.data();
  double sum = 0.0;
  INT within = 0;
  for (INT t = 0; t < v.n; t++) {
    sum += term[t];
    within += d2[t] < cut2 ? 1 : 0;
  }
  *p_within = within;
  return sum / scale.L;
}

/// fit_pairs of the selected pairs (n_sel >= 1), as it sums them.
AlignMotion fit_selected_plain(const TMPairs& v, const INT* sel, INT n_sel) {
  double sp[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, sqp[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (INT c = 0; c < n_sel; c++) {
    const double* r = &v.records[8 * static_cast<size_t>(sel[c])];
    const double* x = r;
    const double* y = r + 4;
    for (int a = 0; a < 3; a++) {
      sp[a] += x[a];
      sq[a] += y[a];
      for (int b = 0; b < 3; b++) sqp[a][b] += y[a] * x[b];
    }
  }
  return motion_from_sums(n_sel, sp, sq, sqp);
}

/// The same with each of the sums in its own lane: sp, sq and the rows of sqp as
/// four-lane vectors (the fourth lane adds zeros and is not read), every lane
/// adding what the plain sums add, in the same order.
__attribute__((target("avx2"))) AlignMotion fit_selected_avx2(const TMPairs& v, const INT* sel, INT n_sel) {
  typedef double Lanes __attribute__((vector_size(32)));
  Lanes sp = {0, 0, 0, 0}, sq = {0, 0, 0, 0}, s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0}, s2 = {0, 0, 0, 0};
  for (INT c = 0; c < n_sel; c++) {
    const double* r = &v.records[8 * static_cast<size_t>(sel[c])];
    Lanes x;
    Lanes y;
    __builtin_memcpy(&x, r, sizeof x);
    __builtin_memcpy(&y, r + 4, sizeof y);
    sp += x;
    sq += y;
    s0 += r[4] * x;
    s1 += r[5] * x;
    s2 += r[6] * x;
  }
  const double p_sums[3] = {sp[0], sp[1], sp[2]};
  const double q_sums[3] = {sq[0], sq[1], sq[2]};
  const double products[3][3] = {{s0[0], s0[1], s0[2]}, {s1[0], s1[1], s1[2]}, {s2[0], s2[1], s2[2]}};
  return motion_from_sums(n_sel, p_sums, q_sums, products);
}

AlignMotion fit_selected(const TMPairs& v, const INT* sel, INT n_sel) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 ? fit_selected_avx2(v, sel, n_sel) : fit_selected_plain(v, sel, n_sel);
}

/// One start of the search: the fragment of `length` pairs from pair `start`, fitted
/// and grown over the pairs within the cut-off until they no longer change.
/// The selections the starts of one search have grown to, so that a start that
/// reaches one an earlier start reached as early stops there: from a selection on,
/// a start goes the same way whichever start it is (the motion is the selection's
/// fit, the next selection that motion's), so the rest of its way brings no score
/// that the earlier start has not found first. Only earlier starts count, so that
/// the first of the highest scores is the one a single thread going through all the
/// starts in order finds, whatever the threads. A selection is known by two
/// independent 64-bit hashes of its pairs and its size.
class TMSelectionMemo {
 public:
  /// Whether start `start` at iteration `it` with this selection may stop; when it
  /// may not, the selection is noted as reached by it.
  bool reached_before(const INT* sel, INT count, INT start, INT it) {
    std::uint64_t h1 = 1469598103934665603ull;
    std::uint64_t h2 = 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(count);
    for (INT c = 0; c < count; c++) {
      const std::uint64_t t = static_cast<std::uint64_t>(sel[c]);
      h1 = (h1 ^ t) * 1099511628211ull;
      h2 = (h2 + t + 1) * 0xff51afd7ed558ccdull;
      h2 ^= h2 >> 29;
    }
    const Key key{h1 ^ static_cast<std::uint64_t>(count), h2};
    Shard& shard = shards_[static_cast<size_t>(key.b >> (64 - kShardBits))];
    std::lock_guard<std::mutex> lock(shard.mutex);
    try {
      std::vector<Reached>& seen = shard.seen[key];
      for (const Reached& r : seen)
        if (r.start <= start && r.it <= it) return true;
      seen.push_back({start, it});
    } catch (const std::bad_alloc&) {
      // Not noted: a later start goes its own way, as without the memo.
    }
    return false;
  }

 private:
  struct Key {
    std::uint64_t a, b;
    bool operator==(const Key& o) const { return a == o.a && b == o.b; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.a ^ (k.b * 0x9e3779b97f4a7c15ull)); }
  };
  struct Reached {
    INT start;
    INT it;
  };
  // The selections are shared out over shards by their hash, each with its own
  // lock: every thread of a search asks at every round, and behind a single lock
  // they spent most of the search asleep, waiting on one another. A selection
  // always falls in the same shard, so each answer is the one a single lock gives.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<Key, std::vector<Reached>, KeyHash> seen;
  };
  static constexpr int kShardBits = 6;
  Shard shards_[1 << kShardBits];
};

TMStartResult search_tm_from(const TMPairs& v, const TMScale& scale, INT length, INT start, INT max_iterations,
                             INT index, TMSelectionMemo* memo, TMStartScratch* s) {
  const INT n = v.n;
  TMStartResult best;
  INT* sel = s->sel.data();
  const double* d2 = s->d2.data();
  for (INT t = 0; t < length; t++) sel[t] = start + t;
  INT n_prev = -1;
  AlignMotion m = fit_selected(v, sel, length);
  for (INT it = 0; it < max_iterations; it++) {
    // Grow over the pairs within the cut-off (a little beyond d0 after the first
    // round, so that the set can reach past the fragment).
    double cut = it == 0 ? scale.d_search - 1.0 : scale.d_search + 1.0;
    INT count = 0;
    const double tm = tm_of_pairs(v, scale, m, cut * cut, &count, s);
    if (tm > best.tm) {
      best.tm = tm;
      best.motion = m;
    }
    while (count < std::min<INT>(3, n)) {
      cut += 0.5;
      const double cut2 = cut * cut;
      count = 0;
      for (INT t = 0; t < n; t++) count += d2[t] < cut2 ? 1 : 0;
    }
    // The selection replaces the last one in place; it is the same set when every
    // pair taken stands where it stood.
    BOOL same = count == n_prev;
    const double cut2 = cut * cut;
    INT c = 0;
    for (INT t = 0; t < n; t++) {
      if (d2[t] >= cut2) continue;
      if (same && sel[c] != t) same = FALSE;
      sel[c] = t;
      c++;
    }
    // The last round's selection is never fitted; nor is one an earlier start has
    // grown from as early.
    if (same || it + 1 == max_iterations || memo->reached_before(sel, count, index, it + 1)) break;
    n_prev = count;
    m = fit_selected(v, sel, count);
  }
  return best;
}

void size_tm_scratch(TMStartScratch* s, INT n) {
  s->d2.resize(static_cast<size_t>(n));
  s->term.resize(static_cast<size_t>(n));
  s->sel.resize(static_cast<size_t>(n));
}

/// Pair visits a thread of the search should get at least (some hundreds of
/// microseconds of work, against the tens a thread costs to start).
constexpr double kTMVisitsPerThread = 4.0e5;

/// Threads the searches of the calling thread may use; see AlignThreadsScope.
thread_local INT g_align_threads = 1;

double search_tm(const double* p, const double* q, const INT* pi, const INT* qi, INT n, const TMScale& scale,
                 INT step, INT max_iterations, AlignMotion* p_motion) {
  AlignMotion best_motion;
  double best = -1.0;
  if (n < 1) {
    if (p_motion != nullptr) *p_motion = best_motion;
    return 0.0;
  }
  // The starts: fragments of halving length, every step pairs and the last one.
  struct Start {
    INT length;
    INT first;
  };
  std::vector<Start> starts;
  const INT min_fragment = std::min<INT>(n, 4);
  for (INT length = n;; length /= 2) {
    if (length < min_fragment) length = min_fragment;
    const INT last_start = n - length;
    for (INT start = 0;; start += step) {
      if (start > last_start) start = last_start;
      starts.push_back({length, start});
      if (start == last_start) break;
    }
    if (length == min_fragment) break;
  }
  const INT n_starts = static_cast<INT>(starts.size());
  const double visits = static_cast<double>(n) * static_cast<double>(n_starts) * 4.0;
  const INT n_threads = thread_count(g_align_threads, visits, kTMVisitsPerThread, n_starts);
  std::vector<TMStartResult> results;
  if (n_threads > 1) {
    try {
      results.resize(static_cast<size_t>(n_starts));
    } catch (const std::bad_alloc&) {
      results.clear();
    }
  }
  TMPairs pairs;
  gather_tm_pairs(p, q, pi, qi, n, &pairs);
  TMSelectionMemo memo;
  if (results.empty()) {
    TMStartScratch own;
    size_tm_scratch(&own, n);
    for (INT i = 0; i < n_starts; i++) {
      const Start& st = starts[static_cast<size_t>(i)];
      const TMStartResult r = search_tm_from(pairs, scale, st.length, st.first, max_iterations, i, &memo, &own);
      if (r.tm > best) {
        best = r.tm;
        best_motion = r.motion;
      }
    }
  } else {
    // Each start is searched alone, by whichever thread takes it; the best is then
    // taken in the order of the starts, the first of the highest, as one thread
    // going through them finds it.
    std::atomic<INT> next{0};
    auto work = [&]() {
      TMStartScratch own;
      try {
        size_tm_scratch(&own, n);
      } catch (const std::bad_alloc&) {
        return;  // no lists for this thread: the others take its share
      }
      for (INT i = next.fetch_add(1); i < n_starts; i = next.fetch_add(1)) {
        const Start& st = starts[static_cast<size_t>(i)];
        results[static_cast<size_t>(i)] =
            search_tm_from(pairs, scale, st.length, st.first, max_iterations, i, &memo, &own);
      }
    };
    run_on_threads(n_threads, work);
    // Starts no thread had the memory to take.
    if (next.load() < n_starts) {
      TMStartScratch own;
      size_tm_scratch(&own, n);
      for (INT i = next.load(); i < n_starts; i++) {
        const Start& st = starts[static_cast<size_t>(i)];
        results[static_cast<size_t>(i)] =
            search_tm_from(pairs, scale, st.length, st.first, max_iterations, i, &memo, &own);
      }
    }
    for (const TMStartResult& r : results) {
      if (r.tm > best) {
        best = r.tm;
        best_motion = r.motion;
      }
    }
  }
  if (p_motion != nullptr) *p_motion = best_motion;
  return best;
}

}  // namespace

AlignThreadsScope::AlignThreadsScope(INT n_threads) : previous_(g_align_threads) {
  g_align_threads = n_threads >= 1 ? n_threads : 0;
}

AlignThreadsScope::~AlignThreadsScope() { g_align_threads = previous_; }

double optimise_tm_score(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n_pairs,
                         INT L, AlignMotion* p_motion, INT step) {
  return search_tm(p, q, p_index, q_index, n_pairs, make_scale(L), std::max<INT>(1, step), 20, p_motion);
}

namespace {

// ---------------------------------------------------------------------------
// Dynamic programming
// ---------------------------------------------------------------------------

/// Scratch of the global alignment: values and directions of (np + 1) x (nq + 1) cells.
struct DPTable {
  std::vector<double> value;
  std::vector<std::uint8_t> from;  ///< 0: diagonal, 1: gap in Q (from above), 2: gap in P
  std::vector<double> score;       ///< np x nq
};

/// Global alignment on the score matrix: a gap costs gap_open where it opens and
/// nothing as it goes on, and gaps at the ends are free (as the TM-score's
/// alignments have it: a longer chain's overhang is no fault).
void align_by_scores(DPTable* t, INT np, INT nq, double gap_open, std::vector<INT>* p_pi, std::vector<INT>* p_qi) {
  const size_t w = static_cast<size_t>(nq) + 1;
  t->value.assign((static_cast<size_t>(np) + 1) * w, 0.0);
  t->from.assign((static_cast<size_t>(np) + 1) * w, 1);
  for (size_t j = 1; j < w; j++) t->from[j] = 2;
  for (INT i = 1; i <= np; i++) {
    const double* row_score = t->score.data() + static_cast<size_t>(i - 1) * static_cast<size_t>(nq);
    double* row = t->value.data() + static_cast<size_t>(i) * w;
    const double* up = row - w;
    std::uint8_t* from = t->from.data() + static_cast<size_t>(i) * w;
    const std::uint8_t* from_up = from - w;
    for (size_t j = 1; j < w; j++) {
      const double diag = up[j - 1] + row_score[j - 1];
      const double vert = up[j] + (from_up[j] == 0 ? gap_open : 0.0);
      const double horiz = row[j - 1] + (from[j - 1] == 0 ? gap_open : 0.0);
      if (diag >= vert && diag >= horiz) {
        row[j] = diag;
        from[j] = 0;
      } else if (vert >= horiz) {
        row[j] = vert;
        from[j] = 1;
      } else {
        row[j] = horiz;
        from[j] = 2;
      }
    }
  }
  p_pi->clear();
  p_qi->clear();
  INT i = np, j = nq;
  while (i > 0 && j > 0) {
    const std::uint8_t f = t->from[static_cast<size_t>(i) * w + static_cast<size_t>(j)];
    if (f == 0) {
      p_pi->push_back(i - 1);
      p_qi->push_back(j - 1);
      i--;
      j--;
    } else if (f == 1) {
      i--;
    } else {
      j--;
    }
  }
  std::reverse(p_pi->begin(), p_pi->end());
  std::reverse(p_qi->begin(), p_qi->end());
}

/// The score matrix 1 / (1 + d^2 / d0^2) of Q moved by the motion.
void fill_distance_scores(DPTable* t, const double* p, INT np, const double* q, INT nq, const AlignMotion& m,
                          double d0sq) {
  t->score.resize(static_cast<size_t>(np) * static_cast<size_t>(nq));
  std::vector<double> moved(3 * static_cast<size_t>(nq));
  for (INT j = 0; j < nq; j++) apply_motion(m, q + 3 * j, moved.data() + 3 * j);
  for (INT i = 0; i < np; i++) {
    const double* x = p + 3 * i;
    double* row = t->score.data() + static_cast<size_t>(i) * static_cast<size_t>(nq);
    for (INT j = 0; j < nq; j++) {
      const double* y = moved.data() + 3 * j;
      const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
      row[j] = 1.0 / (1.0 + (dx * dx + dy * dy + dz * dz) / d0sq);
    }
  }
}

/// The score matrix with each pair scored under whichever motion brings it closest.
void fill_best_motion_scores(DPTable* t, const double* p, INT np, const double* q, INT nq,
                             const std::vector<AlignMotion>& motions, double d0sq) {
  t->score.assign(static_cast<size_t>(np) * static_cast<size_t>(nq), 0.0);
  std::vector<double> moved(3 * static_cast<size_t>(nq));
  for (const AlignMotion& m : motions) {
    for (INT j = 0; j < nq; j++) apply_motion(m, q + 3 * j, moved.data() + 3 * j);
    for (INT i = 0; i < np; i++) {
      const double* x = p + 3 * i;
      double* row = t->score.data() + static_cast<size_t>(i) * static_cast<size_t>(nq);
      for (INT j = 0; j < nq; j++) {
        const double* y = moved.data() + 3 * j;
        const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
        row[j] = std::max(row[j], 1.0 / (1.0 + (dx * dx + dy * dy + dz * dz) / d0sq));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Initial alignments
// ---------------------------------------------------------------------------

/// Secondary structure from C-alpha geometry alone: a residue is in a helix ('H')
/// or a strand ('E') when the distances among the five C-alpha atoms centred on it
/// are those of the ideal element within a tolerance; otherwise coil ('C').
std::vector<char> assign_secondary_structure(const double* x, INT n) {
  std::vector<char> ss(static_cast<size_t>(n), 'C');
  auto dist = [&](INT a, INT b) {
    const double dx = x[3 * a] - x[3 * b], dy = x[3 * a + 1] - x[3 * b + 1], dz = x[3 * a + 2] - x[3 * b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  for (INT i = 2; i + 2 < n; i++) {
    const INT j1 = i - 2, j2 = i - 1, j3 = i, j4 = i + 1, j5 = i + 2;
    const double d13 = dist(j1, j3), d14 = dist(j1, j4), d15 = dist(j1, j5);
    const double d24 = dist(j2, j4), d25 = dist(j2, j5), d35 = dist(j3, j5);
    auto near = [](double d, double ideal, double tolerance) { return std::fabs(d - ideal) < tolerance; };
    // Ideal helix: i to i+2 5.45 A, i+3 5.18 A, i+4 6.37 A; strand: 6.1, 10.4, 13.0 A.
    if (near(d15, 6.37, 2.1) && near(d14, 5.18, 2.1) && near(d25, 5.18, 2.1) && near(d13, 5.45, 2.1) &&
        near(d24, 5.45, 2.1) && near(d35, 5.45, 2.1)) {
      ss[static_cast<size_t>(i)] = 'H';
    } else if (near(d15, 13.0, 1.42) && near(d14, 10.4, 1.42) && near(d25, 10.4, 1.42) && near(d13, 6.1, 1.42) &&
               near(d24, 6.1, 1.42) && near(d35, 6.1, 1.42)) {
      ss[static_cast<size_t>(i)] = 'E';
    }
  }
  return ss;
}

/// A quick TM-score of an alignment: all pairs fitted, then twice the pairs within
/// the search cut-off; the best of the three and its motion.
double quick_tm(const double* p, const double* q, const std::vector<INT>& pi, const std::vector<INT>& qi,
                const TMScale& scale, TMSearch* s, AlignMotion* p_motion) {
  const INT n = static_cast<INT>(pi.size());
  if (n < 3) return 0.0;
  s->d2.resize(static_cast<size_t>(n));
  s->sel_p.resize(static_cast<size_t>(n));
  s->sel_q.resize(static_cast<size_t>(n));
  AlignMotion m;
  fit_pairs(p, q, pi.data(), qi.data(), n, &m, nullptr);
  double best = tm_of_motion(p, q, pi.data(), qi.data(), n, scale, m, &s->d2);
  if (p_motion != nullptr) *p_motion = m;
  for (double cut : {scale.d_search, scale.d_search + 1.0}) {
    INT c = 0;
    for (;; cut += 0.5) {
      c = 0;
      for (INT t = 0; t < n; t++) {
        if (s->d2[static_cast<size_t>(t)] >= cut * cut) continue;
        s->sel_p[static_cast<size_t>(c)] = pi[static_cast<size_t>(t)];
        s->sel_q[static_cast<size_t>(c)] = qi[static_cast<size_t>(t)];
        c++;
      }
      if (c >= 3) break;
    }
    fit_pairs(p, q, s->sel_p.data(), s->sel_q.data(), c, &m, nullptr);
    const double tm = tm_of_motion(p, q, pi.data(), qi.data(), n, scale, m, &s->d2);
    if (tm > best) {
      best = tm;
      if (p_motion != nullptr) *p_motion = m;
    }
  }
  return best;
}

}  // namespace

double estimate_tm_score(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n_pairs,
                         INT L) {
  TMSearch s;
  const std::vector<INT> pi(p_index, p_index + n_pairs), qi(q_index, q_index + n_pairs);
  return quick_tm(p, q, pi, qi, make_scale(L), &s, nullptr);
}

namespace {

struct Candidate {
  std::vector<INT> pi, qi;
  double tm = -1.0;
};

/// Gapless threading: Q slid along P, every offset that overlaps at least half the
/// shorter chain scored; the best.
Candidate thread_without_gaps(const double* p, INT np, const double* q, INT nq, const TMScale& scale, TMSearch* s) {
  Candidate best;
  const INT min_overlap = std::max<INT>(5, std::min(np, nq) / 2);
  std::vector<INT> pi, qi;
  for (INT offset = -(nq - min_overlap); offset <= np - min_overlap; offset++) {
    pi.clear();
    qi.clear();
    for (INT j = 0; j < nq; j++) {
      const INT i = j + offset;
      if (i < 0 || i >= np) continue;
      pi.push_back(i);
      qi.push_back(j);
    }
    const double tm = quick_tm(p, q, pi, qi, scale, s, nullptr);
    if (tm > best.tm) {
      best.tm = tm;
      best.pi = pi;
      best.qi = qi;
    }
  }
  return best;
}

/// Iterative refinement of one initial alignment: superpose by it, realign on the
/// score matrix of that superposition, and again, while the TM-score rises.
Candidate refine_by_dp(const double* p, INT np, const double* q, INT nq, const TMScale& scale, Candidate start,
                       DPTable* table) {
  Candidate best = start;
  if (best.pi.size() < 3) return best;
  AlignMotion m;
  best.tm = search_tm(p, q, best.pi.data(), best.qi.data(), static_cast<INT>(best.pi.size()), scale, 40, 8, &m);
  for (double gap_open : {-0.6, 0.0}) {
    Candidate current = best;
    AlignMotion cm = m;
    std::vector<INT> pi, qi;
    for (int it = 0; it < 30; it++) {
      fill_distance_scores(table, p, np, q, nq, cm, scale.d0sq);
      align_by_scores(table, np, nq, gap_open, &pi, &qi);
      if (pi.size() < 3 || (pi == current.pi && qi == current.qi)) break;
      AlignMotion nm;
      const double tm = search_tm(p, q, pi.data(), qi.data(), static_cast<INT>(pi.size()), scale, 40, 8, &nm);
      if (tm <= current.tm + 1e-9) break;
      current.pi = pi;
      current.qi = qi;
      current.tm = tm;
      cm = nm;
    }
    if (current.tm > best.tm) {
      best = current;
      m = cm;
    }
  }
  return best;
}

/// Which P residue's pairs are within the TM-score's outer cut-off after the motion.
void keep_close_pairs(const double* p, const double* q, const AlignMotion& m, double cutoff, std::vector<INT>* p_pi,
                      std::vector<INT>* p_qi) {
  size_t c = 0;
  for (size_t t = 0; t < p_pi->size(); t++) {
    const INT i = (*p_pi)[t], j = (*p_qi)[t];
    if (squared_distance_moved(m, p + 3 * i, q + 3 * j) >= cutoff * cutoff) continue;
    (*p_pi)[c] = i;
    (*p_qi)[c] = j;
    c++;
  }
  p_pi->resize(c);
  p_qi->resize(c);
}

/// The outer cut-off of the final pairs: 1.5 L^0.3 + 3.5 A.
double pair_cutoff(INT L) { return 1.5 * std::pow(static_cast<double>(L), 0.3) + 3.5; }

/// Fills the scores of a finished alignment: both normalisations and the RMSD.
void finish_alignment(const double* p, INT np, const double* q, INT nq, StructureAlignment* a) {
  const INT n = static_cast<INT>(a->p_index.size());
  AlignMotion mp, mq;
  a->tm_p = optimise_tm_score(p, q, a->p_index.data(), a->q_index.data(), n, np, &mp);
  // Chains of one length share the normalisation and so the search.
  a->tm_q = nq == np ? a->tm_p : optimise_tm_score(p, q, a->p_index.data(), a->q_index.data(), n, nq, &mq);
  if (nq == np) mq = mp;
  a->motion = np <= nq ? mp : mq;
  a->rmsd = 0.0;
  if (n > 0) fit_pairs(p, q, a->p_index.data(), a->q_index.data(), n, nullptr, &a->rmsd);
}

}  // namespace

BOOL align_structures(const double* p, INT np, const double* q, INT nq, StructureAlignment* p_alignment,
                      std::string* p_reason) {
  if (np < 5 || nq < 5) {
    *p_reason = "a structural alignment needs at least 5 residues on each side";
    return FALSE;
  }
  try {
    const INT L = std::min(np, nq);
    const TMScale scale = make_scale(L);
    TMSearch s;
    DPTable table;
    std::vector<Candidate> seeds;

    // Gapless threading.
    seeds.push_back(thread_without_gaps(p, np, q, nq, scale, &s));

    // Secondary structure matched by dynamic programming.
    const std::vector<char> ssp = assign_secondary_structure(p, np);
    const std::vector<char> ssq = assign_secondary_structure(q, nq);
    table.score.resize(static_cast<size_t>(np) * static_cast<size_t>(nq));
    for (INT i = 0; i < np; i++)
      for (INT j = 0; j < nq; j++)
        table.score[static_cast<size_t>(i) * static_cast<size_t>(nq) + static_cast<size_t>(j)] =
            ssp[static_cast<size_t>(i)] == ssq[static_cast<size_t>(j)] ? 1.0 : 0.0;
    Candidate ss;
    align_by_scores(&table, np, nq, -1.0, &ss.pi, &ss.qi);
    ss.tm = quick_tm(p, q, ss.pi, ss.qi, scale, &s, nullptr);
    seeds.push_back(ss);

    // Secondary structure together with the distances of the best seed so far.
    {
      const Candidate& base = seeds[0].tm >= seeds[1].tm ? seeds[0] : seeds[1];
      AlignMotion m;
      quick_tm(p, q, base.pi, base.qi, scale, &s, &m);
      fill_distance_scores(&table, p, np, q, nq, m, scale.d0sq);
      for (INT i = 0; i < np; i++)
        for (INT j = 0; j < nq; j++)
          if (ssp[static_cast<size_t>(i)] == ssq[static_cast<size_t>(j)])
            table.score[static_cast<size_t>(i) * static_cast<size_t>(nq) + static_cast<size_t>(j)] += 0.5;
      Candidate mixed;
      align_by_scores(&table, np, nq, -1.0, &mixed.pi, &mixed.qi);
      mixed.tm = quick_tm(p, q, mixed.pi, mixed.qi, scale, &s, nullptr);
      seeds.push_back(mixed);
    }

    // Fragment superpositions: short stretches of P and Q fitted onto one another,
    // locally similar ones kept, each superposition extended to a whole alignment by
    // one round of dynamic programming. The two best go on to refinement.
    {
      const INT fragment = std::max<INT>(5, std::min<INT>(12, L / 3));
      const INT p_step = std::max<INT>(1, (np - fragment) / 14);
      const INT q_step = std::max<INT>(1, (nq - fragment) / 14);
      std::vector<INT> fp(static_cast<size_t>(fragment)), fq(static_cast<size_t>(fragment));
      Candidate first, second;
      for (INT i = 0; i + fragment <= np; i += p_step) {
        for (INT j = 0; j + fragment <= nq; j += q_step) {
          for (INT t = 0; t < fragment; t++) {
            fp[static_cast<size_t>(t)] = i + t;
            fq[static_cast<size_t>(t)] = j + t;
          }
          AlignMotion m;
          double rmsd = 0.0;
          fit_pairs(p, q, fp.data(), fq.data(), fragment, &m, &rmsd);
          if (rmsd > 3.0) continue;
          fill_distance_scores(&table, p, np, q, nq, m, scale.d0sq);
          Candidate c;
          align_by_scores(&table, np, nq, -0.6, &c.pi, &c.qi);
          c.tm = quick_tm(p, q, c.pi, c.qi, scale, &s, nullptr);
          if (c.tm > first.tm) {
            second = std::move(first);
            first = std::move(c);
          } else if (c.tm > second.tm) {
            second = std::move(c);
          }
        }
      }
      if (first.tm > 0) seeds.push_back(std::move(first));
      if (second.tm > 0) seeds.push_back(std::move(second));
    }

    Candidate best;
    for (Candidate& seed : seeds) {
      Candidate refined = refine_by_dp(p, np, q, nq, scale, std::move(seed), &table);
      if (refined.tm > best.tm) best = std::move(refined);
    }
    if (best.pi.size() < 3) {
      *p_reason = "the structures have no superposition in common";
      return FALSE;
    }
    // The final superposition from every start, and only the pairs it brings close.
    AlignMotion m;
    // (A coarse search serves: it only decides which pairs are within the wide
    // outer cut-off; the scores come from full searches on the pairs kept.)
    search_tm(p, q, best.pi.data(), best.qi.data(), static_cast<INT>(best.pi.size()), scale, 10, 20, &m);
    p_alignment->all_p_index = best.pi;
    p_alignment->all_q_index = best.qi;
    keep_close_pairs(p, q, m, pair_cutoff(L), &best.pi, &best.qi);
    p_alignment->p_index = std::move(best.pi);
    p_alignment->q_index = std::move(best.qi);
    finish_alignment(p, np, q, nq, p_alignment);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the structural alignment";
    return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Flexible refinement
// ---------------------------------------------------------------------------

namespace {

/// The domains of an alignment's pairs: the domain of each pair, and each domain's
/// TM-optimal motions for the two normalisations (index 0: P's, 1: Q's) and for the
/// shorter chain's search scale.
struct PairDomains {
  std::vector<INT> pair_domain;
  INT n_domains = 0;
};

BOOL find_pair_domains(const double* p, const double* q, const StructureAlignment& a, const DomainSettings& settings,
                       PairDomains* p_domains) {
  const INT n = static_cast<INT>(a.p_index.size());
  p_domains->pair_domain.assign(static_cast<size_t>(n), 0);
  p_domains->n_domains = 1;
  // Too few pairs for two domains: one body.
  if (n < 2 * settings.min_domain) return TRUE;
  std::vector<double> pp(3 * static_cast<size_t>(n)), qq(3 * static_cast<size_t>(n));
  for (INT t = 0; t < n; t++) {
    for (int c = 0; c < 3; c++) {
      pp[3 * static_cast<size_t>(t) + static_cast<size_t>(c)] = p[3 * a.p_index[static_cast<size_t>(t)] + c];
      qq[3 * static_cast<size_t>(t) + static_cast<size_t>(c)] = q[3 * a.q_index[static_cast<size_t>(t)] + c];
    }
  }
  DomainChoice choice;
  DomainResult result;
  std::string why;
  if (!analyse_domains(pp.data(), qq.data(), n, 1, settings, &choice, &result, &why)) return FALSE;
  INT first = 0;
  for (size_t r = 0; r < result.last_pairs.size(); r++) {
    for (INT t = first; t <= result.last_pairs[r]; t++) {
      p_domains->pair_domain[static_cast<size_t>(t)] = result.region_domain[r];
    }
    first = result.last_pairs[r] + 1;
  }
  p_domains->n_domains = static_cast<INT>(result.domains.size());
  return TRUE;
}

/// The flexible TM-score of the pairs for normalisation L: each domain's share under
/// the better of its own TM-optimal motion and the whole alignment's, so that it is
/// never below the rigid score. *p_motions receives the motion of each domain.
double flexible_tm(const double* p, const double* q, const StructureAlignment& a, const PairDomains& d, INT L,
                   std::vector<AlignMotion>* p_motions) {
  const INT n = static_cast<INT>(a.p_index.size());
  const TMScale scale = make_scale(L);
  TMSearch s;
  AlignMotion whole;
  // Some forty fragment starts of each length: the refinement compares pairings by
  // this score round after round, and the rigid score it must not fall below is
  // taken from the full search by the caller.
  const INT step = std::max<INT>(1, n / 40);
  search_tm(p, q, a.p_index.data(), a.q_index.data(), n, scale, step, 20, &whole);
  p_motions->assign(static_cast<size_t>(d.n_domains), whole);
  double total = 0.0;
  std::vector<INT> pi, qi;
  std::vector<double> d2;
  for (INT k = 0; k < d.n_domains; k++) {
    pi.clear();
    qi.clear();
    for (INT t = 0; t < n; t++) {
      if (d.pair_domain[static_cast<size_t>(t)] != k) continue;
      pi.push_back(a.p_index[static_cast<size_t>(t)]);
      qi.push_back(a.q_index[static_cast<size_t>(t)]);
    }
    const INT m = static_cast<INT>(pi.size());
    if (m == 0) continue;
    d2.resize(static_cast<size_t>(m));
    const double under_whole = tm_of_motion(p, q, pi.data(), qi.data(), m, scale, whole, &d2);
    double own = -1.0;
    AlignMotion own_motion;
    if (d.n_domains > 1) {
      own = search_tm(p, q, pi.data(), qi.data(), m, scale, std::max<INT>(1, m / 40), 20, &own_motion);
    }
    if (own > under_whole) {
      (*p_motions)[static_cast<size_t>(k)] = own_motion;
      total += own;
    } else {
      total += under_whole;
    }
  }
  return total;
}

}  // namespace

BOOL refine_alignment_by_domains(const double* p, INT np, const double* q, INT nq, const DomainSettings& settings,
                                 StructureAlignment* p_alignment, double p_flexible_tm[2], std::string* p_reason) {
  try {
    const INT L = std::min(np, nq);
    const TMScale scale = make_scale(L);
    const double rigid[2] = {p_alignment->tm_p, p_alignment->tm_q};
    StructureAlignment current = *p_alignment;
    StructureAlignment best = current;
    if (!current.all_p_index.empty()) {
      current.p_index = current.all_p_index;
      current.q_index = current.all_q_index;
    }
    DPTable table;
    // A domain that the rigid superposition cannot hold is left unpaired or paired
    // out of register, too scattered for the hinge analysis to see. The residues the
    // superposition leaves out are aligned among themselves for a motion of their
    // own, and the chains realigned with every residue scored under the motion that
    // fits it best; again while enough residues are left over.
    {
      std::vector<AlignMotion> motions{p_alignment->motion};
      // Placed means within the search cut-off: the outer cut-off of the final pairs
      // is wide enough to keep a domain paired out of register.
      const double cut = scale.d_search;
      StructureAlignment close = *p_alignment;
      keep_close_pairs(p, q, p_alignment->motion, cut, &close.p_index, &close.q_index);
      for (int extra = 0; extra < 3; extra++) {
        std::vector<BOOL> p_used(static_cast<size_t>(np), FALSE), q_used(static_cast<size_t>(nq), FALSE);
        for (size_t t = 0; t < close.p_index.size(); t++) {
          p_used[static_cast<size_t>(close.p_index[t])] = TRUE;
          q_used[static_cast<size_t>(close.q_index[t])] = TRUE;
        }
        std::vector<double> rest_p, rest_q;
        for (INT i = 0; i < np; i++)
          if (!p_used[static_cast<size_t>(i)]) rest_p.insert(rest_p.end(), p + 3 * i, p + 3 * i + 3);
        for (INT j = 0; j < nq; j++)
          if (!q_used[static_cast<size_t>(j)]) rest_q.insert(rest_q.end(), q + 3 * j, q + 3 * j + 3);
        const INT n_rest_p = static_cast<INT>(rest_p.size() / 3), n_rest_q = static_cast<INT>(rest_q.size() / 3);
        if (std::min(n_rest_p, n_rest_q) < settings.min_domain) break;
        StructureAlignment rest;
        std::string why;
        if (!align_structures(rest_p.data(), n_rest_p, rest_q.data(), n_rest_q, &rest, &why)) break;
        if (static_cast<INT>(rest.p_index.size()) < settings.min_domain) break;
        motions.push_back(rest.motion);
        fill_best_motion_scores(&table, p, np, q, nq, motions, scale.d0sq);
        StructureAlignment next;
        align_by_scores(&table, np, nq, -0.6, &next.p_index, &next.q_index);
        current.p_index = next.p_index;
        current.q_index = next.q_index;
        // The pairs some motion brings close count as placed.
        size_t c = 0;
        for (size_t t = 0; t < next.p_index.size(); t++) {
          const INT i = next.p_index[t], j = next.q_index[t];
          BOOL near = FALSE;
          for (const AlignMotion& m : motions) near = near || squared_distance_moved(m, p + 3 * i, q + 3 * j) < cut * cut;
          if (!near) continue;
          next.p_index[c] = i;
          next.q_index[c] = j;
          c++;
        }
        next.p_index.resize(c);
        next.q_index.resize(c);
        close = std::move(next);
      }
    }
    double best_flex[2] = {rigid[0], rigid[1]};
    double best_key = -1.0;
    std::vector<std::vector<INT>> seen_p;
    for (int round = 0; round < 8; round++) {
      PairDomains domains;
      if (!find_pair_domains(p, q, current, settings, &domains)) {
        *p_reason = "cannot find the domains of the structural alignment";
        return FALSE;
      }
      std::vector<AlignMotion> motions_p, motions_q, motions_s;
      // Chains of one length share the normalisation and so the searches.
      const double flex_p = flexible_tm(p, q, current, domains, np, &motions_p);
      const double flex_q = nq == np ? flex_p : flexible_tm(p, q, current, domains, nq, &motions_q);
      const double key = np <= nq ? flex_p : flex_q;
      // A realigned pairing replaces the best only when neither normalisation falls
      // below the rigid alignment's score.
      if (key > best_key + 1e-9 && flex_p >= rigid[0] - 1e-12 && flex_q >= rigid[1] - 1e-12) {
        best = current;
        best_flex[0] = std::max(flex_p, rigid[0]);
        best_flex[1] = std::max(flex_q, rigid[1]);
        best_key = key;
      } else if (round > 0) {
        break;
      }
      if (domains.n_domains < 2) break;
      if (L == np) {
        motions_s = motions_p;
      } else if (L == nq && nq != np) {
        motions_s = motions_q;
      } else {
        flexible_tm(p, q, current, domains, L, &motions_s);
      }

      // Each residue of P scored under its domain's motion: a paired residue's
      // domain is its pair's, an unpaired one takes that of the nearest pair before it
      // (after it at the start of the chain).
      std::vector<INT> residue_domain(static_cast<size_t>(np), 0);
      {
        size_t t = 0;
        INT last = domains.pair_domain.empty() ? 0 : domains.pair_domain[0];
        for (INT i = 0; i < np; i++) {
          while (t < current.p_index.size() && current.p_index[t] < i) t++;
          if (t < current.p_index.size() && current.p_index[t] == i) last = domains.pair_domain[t];
          residue_domain[static_cast<size_t>(i)] = last;
        }
      }
      table.score.resize(static_cast<size_t>(np) * static_cast<size_t>(nq));
      std::vector<double> moved(3 * static_cast<size_t>(nq) * static_cast<size_t>(domains.n_domains));
      for (INT k = 0; k < domains.n_domains; k++)
        for (INT j = 0; j < nq; j++)
          apply_motion(motions_s[static_cast<size_t>(k)], q + 3 * j,
                       moved.data() + 3 * (static_cast<size_t>(k) * static_cast<size_t>(nq) + static_cast<size_t>(j)));
      for (INT i = 0; i < np; i++) {
        const double* x = p + 3 * i;
        const double* y0 = moved.data() + 3 * static_cast<size_t>(residue_domain[static_cast<size_t>(i)]) * nq;
        double* row = table.score.data() + static_cast<size_t>(i) * static_cast<size_t>(nq);
        for (INT j = 0; j < nq; j++) {
          const double* y = y0 + 3 * j;
          const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
          row[j] = 1.0 / (1.0 + (dx * dx + dy * dy + dz * dz) / scale.d0sq);
        }
      }
      StructureAlignment next;
      align_by_scores(&table, np, nq, -0.6, &next.p_index, &next.q_index);
      // Only the pairs that their domain's motion brings close.
      {
        const double cut2 = pair_cutoff(L) * pair_cutoff(L);
        size_t c = 0;
        for (size_t t = 0; t < next.p_index.size(); t++) {
          const INT i = next.p_index[t], j = next.q_index[t];
          const double* y = moved.data() + 3 * (static_cast<size_t>(residue_domain[static_cast<size_t>(i)]) * nq +
                                                static_cast<size_t>(j));
          const double* x = p + 3 * i;
          const double d2 = (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
          if (d2 >= cut2) continue;
          next.p_index[c] = i;
          next.q_index[c] = j;
          c++;
        }
        next.p_index.resize(c);
        next.q_index.resize(c);
      }
      if (next.p_index.size() < 3 || (next.p_index == current.p_index && next.q_index == current.q_index)) break;
      // A pairing seen before is a cycle: stop there.
      if (std::find(seen_p.begin(), seen_p.end(), next.p_index) != seen_p.end() && next.q_index == current.q_index) {
        break;
      }
      seen_p.push_back(current.p_index);
      finish_alignment(p, np, q, nq, &next);
      current = std::move(next);
    }
    *p_alignment = std::move(best);
    p_flexible_tm[0] = best_flex[0];
    p_flexible_tm[1] = best_flex[1];
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the flexible alignment";
    return FALSE;
  }
}

}  // namespace hingefit
