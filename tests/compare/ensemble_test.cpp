// The ensemble analysis on synthetic frames whose motions are known: two rigid
// bodies turning against each other by a known angle about a known axis, copies of
// one structure in other places, and screw motions worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compare/ensemble.h"
#include "geometry/geometry.h"

namespace hingefit {
namespace {

constexpr double kPi = 3.14159265358979323846;

/// Rotation by angle (radians) about the unit axis u (Rodrigues).
void axis_rotation(const double u[3], double angle, double r[3][3]) {
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  r[0][0] = c + u[0] * u[0] * v;
  r[0][1] = u[0] * u[1] * v - u[2] * s;
  r[0][2] = u[0] * u[2] * v + u[1] * s;
  r[1][0] = u[1] * u[0] * v + u[2] * s;
  r[1][1] = c + u[1] * u[1] * v;
  r[1][2] = u[1] * u[2] * v - u[0] * s;
  r[2][0] = u[2] * u[0] * v - u[1] * s;
  r[2][1] = u[2] * u[1] * v + u[0] * s;
  r[2][2] = c + u[2] * u[2] * v;
}

TEST(EnsembleScrew, HandWorkedMotions) {
  struct Case {
    const char* name;
    double axis[3];
    double angle_deg;
    double through[3];
    double along;  ///< translation along the axis
    double centre[3];
    double want_direction[3];
    double want_translation;
    double want_point[3];  ///< the axis point nearest the centre
  };
  const Case kCases[] = {
      {"quarter turn about z through (1,0,0), 2 along z", {0, 0, 1}, 90, {1, 0, 0}, 2, {0, 0, 5}, {0, 0, 1}, 2, {1, 0, 5}},
      // A left-handed turn about z is a right-handed one about -z; the translation
      // is measured along the direction given.
      {"minus quarter turn about z", {0, 0, 1}, -90, {1, 0, 0}, 2, {0, 0, 5}, {0, 0, -1}, -2, {1, 0, 5}},
      {"small turn about x through (0,3,-2)", {1, 0, 0}, 4, {0, 3, -2}, -0.5, {7, 0, 0}, {1, 0, 0}, -0.5, {7, 3, -2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    double r[3][3];
    axis_rotation(c.axis, c.angle_deg * kPi / 180.0, r);
    // x' = R (x - a) + a + along u, so t = a - R a + along u.
    double t[3];
    for (int i = 0; i < 3; i++) {
      t[i] = c.through[i] + c.along * c.axis[i];
      for (int j = 0; j < 3; j++) t[i] -= r[i][j] * c.through[j];
    }
    DomainMotion m;
    set_ensemble_screw(r, t, c.centre, &m);
    EXPECT_TRUE(m.has_axis);
    EXPECT_NEAR(m.rotation_deg, std::fabs(c.angle_deg), 1e-9);
    EXPECT_NEAR(m.translation, c.want_translation, 1e-9);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(m.direction[i], c.want_direction[i], 1e-9);
      EXPECT_NEAR(m.point[i], c.want_point[i], 1e-9);
    }
  }
}

TEST(EnsembleScrew, HalfTurnAndPureTranslation) {
  // A half turn about x through the origin with 3 along x: the axis is x either
  // way round, the translation 3 along whichever direction is given.
  const double r[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const double t[3] = {3, 0, 0};
  const double centre[3] = {2, 0, 0};
  DomainMotion m;
  set_ensemble_screw(r, t, centre, &m);
  EXPECT_NEAR(m.rotation_deg, 180.0, 1e-9);
  EXPECT_NEAR(std::fabs(m.direction[0]), 1.0, 1e-9);
  EXPECT_NEAR(m.translation * m.direction[0], 3.0, 1e-9);
  EXPECT_NEAR(m.point[0], 2.0, 1e-9);
  EXPECT_NEAR(std::hypot(m.point[1], m.point[2]), 0.0, 1e-9);

  // Just short of a half turn about (0, 0.6, 0.8): the axis keeps its sense.
  const double u[3] = {0.0, 0.6, 0.8};
  double near[3][3];
  axis_rotation(u, (180.0 - 1e-4) * kPi / 180.0, near);
  const double none[3] = {0, 0, 0};
  set_ensemble_screw(near, none, centre, &m);
  EXPECT_NEAR(m.rotation_deg, 180.0 - 1e-4, 1e-6);
  EXPECT_NEAR(m.direction[1], 0.6, 1e-6);
  EXPECT_NEAR(m.direction[2], 0.8, 1e-6);

  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double shift[3] = {0, 4, 0};
  set_ensemble_screw(identity, shift, centre, &m);
  EXPECT_FALSE(m.has_axis);
  EXPECT_EQ(m.rotation_deg, 0.0);
  EXPECT_NEAR(m.translation, 4.0, 1e-12);
}

/// A curve of n points in general position (no three on a line), about 3.8 apart.
std::vector<double> chain_points(int n) {
  std::vector<double> p;
  for (int i = 0; i < n; i++) {
    p.push_back(6.0 * std::cos(0.45 * i) + 0.02 * i * i);
    p.push_back(6.0 * std::sin(0.45 * i));
    p.push_back(1.5 * i);
  }
  return p;
}

/// Frames f = 0..m - 1: points split..n - 1 turned by f * step degrees about the
/// axis u through the point split - 1; the rest fixed.
std::vector<double> hinged_frames(int n, int m, int split, const double u[3], double step_deg) {
  const std::vector<double> p = chain_points(n);
  std::vector<double> frames;
  const double* a = &p[3 * (split - 1)];
  for (int f = 0; f < m; f++) {
    double r[3][3];
    axis_rotation(u, f * step_deg * kPi / 180.0, r);
    for (int i = 0; i < n; i++) {
      const double* x = &p[3 * i];
      for (int c = 0; c < 3; c++) {
        double v = x[c];
        if (i >= split) {
          v = a[c];
          for (int d = 0; d < 3; d++) v += r[c][d] * (x[d] - a[d]);
        }
        frames.push_back(v);
      }
    }
  }
  return frames;
}

EnsembleResult analyse(const std::vector<double>& frames, int n, const EnsembleSettings& settings) {
  EnsembleArraySource array;
  array.xyz = frames.data();
  array.n_frames = static_cast<long long>(frames.size() / (3 * n));
  const EnsembleSource source = make_ensemble_array_source(&array, n);
  EnsembleResult result;
  std::string reason;
  EXPECT_TRUE(run_ensemble_analysis(source, settings, &result, &reason)) << reason;
  return result;
}

TEST(EnsembleAnalysis, TwoBodiesTurningAgainstEachOther) {
  const int n = 60, m = 10, split = 30;
  const double u[3] = {0.6, 0.0, 0.8};
  const std::vector<double> frames = hinged_frames(n, m, split, u, 3.0);
  EnsembleSettings settings;
  const EnsembleResult r = analyse(frames, n, settings);
  ASSERT_EQ(r.k, 1);
  ASSERT_EQ(r.last_pairs.size(), 2u);
  EXPECT_EQ(r.last_pairs[0], split - 1);
  ASSERT_EQ(r.domains.domains.size(), 2u);
  EXPECT_EQ(r.farthest, m - 1);
  ASSERT_EQ(r.frames.size(), static_cast<size_t>(m));
  const int moving = r.domains.reference == 0 ? 1 : 0;
  for (int f = 0; f < m; f++) {
    SCOPED_TRACE(f);
    const EnsembleFrame& fr = r.frames[static_cast<size_t>(f)];
    EXPECT_EQ(fr.frame, f);
    EXPECT_NEAR(fr.rmsdh, 0.0, 1e-4);
    const DomainMotion& mo = fr.motions[static_cast<size_t>(moving)];
    EXPECT_NEAR(mo.rotation_deg, 3.0 * f, 1e-3);
    EXPECT_EQ(fr.motions[static_cast<size_t>(r.domains.reference)].rotation_deg, 0.0);
    if (f >= 2) {
      // The constructed axis: direction u through point split - 1, no translation.
      const double dot = mo.direction[0] * u[0] + mo.direction[1] * u[1] + mo.direction[2] * u[2];
      EXPECT_NEAR(dot, 1.0, 1e-6);
      EXPECT_NEAR(mo.translation, 0.0, 1e-3);
      const double* a = &frames[3 * (split - 1)];
      double d[3];
      for (int c = 0; c < 3; c++) d[c] = mo.point[c] - a[c];
      const double along = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
      EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along), 0.0, 1e-2);
    }
  }
  // Rigid bodies: nothing fluctuates within its own domain, the moving body does
  // after a fit of the whole chain.
  double most_local = 0.0, most_global = 0.0;
  for (int i = 0; i < n; i++) {
    most_local = std::max(most_local, r.rmsf_domain[static_cast<size_t>(i)]);
    most_global = std::max(most_global, r.rmsf_global[static_cast<size_t>(i)]);
  }
  EXPECT_LT(most_local, 1e-4);
  EXPECT_GT(most_global, 0.5);
  // The joint cost of no hinge is the sum of every frame's own superposition.
  double summed = 0.0;
  std::vector<Coordinates> p(n), q(n);
  for (int i = 0; i < n; i++) {
    for (int c = 0; c < 3; c++) p[i].c[c] = static_cast<AtomRealType>(frames[3 * i + c]);
  }
  for (int f = 0; f < m; f++) {
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < 3; c++) q[i].c[c] = static_cast<AtomRealType>(frames[3 * (f * n + i) + c]);
    }
    DOUBLE mssd;
    ASSERT_TRUE(superpose_points_in_double(&mssd, nullptr, nullptr, p.data(), q.data(), n));
    summed += mssd;
  }
  EXPECT_NEAR(r.cost[0], summed, 1e-6 * summed);
  EXPECT_NEAR(r.cost[1], 0.0, 1e-6 * summed);
}

TEST(EnsembleAnalysis, FiguresDoNotDependOnTheThreads) {
  const int n = 80;
  const double u[3] = {0.0, 1.0, 0.0};
  // Frames past one batch of the table's pass, so that batches are summed too.
  const std::vector<double> frames = hinged_frames(n, 130, 41, u, 0.4);
  EnsembleSettings one;
  one.n_threads = 1;
  EnsembleSettings many;
  many.n_threads = 5;
  const EnsembleResult a = analyse(frames, n, one);
  const EnsembleResult b = analyse(frames, n, many);
  EXPECT_EQ(a.rmsdh, b.rmsdh);
  EXPECT_EQ(a.cost, b.cost);
  EXPECT_EQ(a.last_pairs, b.last_pairs);
  EXPECT_EQ(a.rmsf_global, b.rmsf_global);
}

TEST(EnsembleAnalysis, SelectionAndReferenceKeepTheSourceNumbering) {
  const int n = 60;
  const double u[3] = {0.6, 0.0, 0.8};
  const std::vector<double> frames = hinged_frames(n, 20, 30, u, 2.0);
  EnsembleSettings s;
  s.first = 3;
  s.last = 17;
  s.stride = 4;
  s.reference = 11;
  const EnsembleResult r = analyse(frames, n, s);
  ASSERT_EQ(r.frames.size(), 4u);
  const long long want[] = {3, 7, 11, 15};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(r.frames[i].frame, want[i]);
  EXPECT_EQ(r.reference, 11);
  EXPECT_NEAR(r.frames[2].rmsd, 0.0, 1e-5);
  // Angles relative to frame 11's: |f - 11| * 2 degrees.
  const int moving = r.domains.reference == 0 ? 1 : 0;
  ASSERT_EQ(r.domains.domains.size(), 2u);
  EXPECT_NEAR(r.frames[0].motions[static_cast<size_t>(moving)].rotation_deg, 16.0, 1e-3);
}

TEST(EnsembleAnalysis, MeanOfCopiesInOtherPlacesIsTheStructure) {
  const int n = 40;
  const std::vector<double> base = chain_points(n);
  std::vector<double> frames;
  for (int f = 0; f < 6; f++) {
    const double u[3] = {0.0, 0.6, 0.8};
    double r[3][3];
    axis_rotation(u, 0.7 * f, r);
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < 3; c++) {
        double v = 10.0 * f - 3.0 * c;
        for (int d = 0; d < 3; d++) v += r[c][d] * base[3 * i + d];
        frames.push_back(v);
      }
    }
  }
  EnsembleSettings s;
  s.reference_mean = TRUE;
  const EnsembleResult r = analyse(frames, n, s);
  EXPECT_EQ(r.reference, -1);
  EXPECT_LE(r.mean_rounds, 3);
  EXPECT_EQ(r.k, 0);
  for (const EnsembleFrame& f : r.frames) EXPECT_NEAR(f.rmsd, 0.0, 1e-4);
  for (double v : r.rmsf_global) EXPECT_NEAR(v, 0.0, 1e-4);
}

TEST(EnsembleOutputs, HostileLabelsStayInsideTheirElements) {
  const int n = 60;
  const double u[3] = {0.6, 0.0, 0.8};
  const std::vector<double> frames = hinged_frames(n, 5, 30, u, 4.0);
  EnsembleSettings s;
  s.keep_frames = 3;
  const EnsembleResult r = analyse(frames, n, s);
  // Every other frame kept (5 frames, at most 3), and the last.
  ASSERT_EQ(r.kept.size(), 3u);
  EXPECT_EQ(r.kept[2].frame, 4);
  std::vector<std::string> labels(n, "A1");
  labels[0] = "</script><script>alert(1)</script>";
  labels[59] = "x<y&\"z";
  std::string page;
  ASSERT_TRUE(make_ensemble_html(r, labels, &page));
  size_t closings = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) closings++;
  EXPECT_EQ(closings, 2u);  // the data's and the code's own
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  const std::string svg = make_ensemble_svg_plot(r, labels);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("x&lt;y&amp;"), std::string::npos);
}

TEST(EnsembleAnalysis, RefusedInputs) {
  struct Case {
    const char* name;
    int n;
    int frames;
    EnsembleSettings settings;
    const char* reason;
  };
  EnsembleSettings not_taken;
  not_taken.stride = 2;
  not_taken.reference = 1;
  EnsembleSettings no_stride;
  no_stride.stride = 0;
  EnsembleSettings empty_range;
  empty_range.first = 4;
  empty_range.last = 4;
  EnsembleSettings long_regions;
  long_regions.min_region = 11;
  const Case kCases[] = {
      {"one frame", 10, 1, EnsembleSettings(), "1 frame taken; at least 2 are needed"},
      {"one point", 1, 4, EnsembleSettings(), "1 point a frame; at least 2 are needed"},
      {"reference outside the selection", 10, 4, not_taken, "frame 1 is not among the frames taken"},
      {"stride 0", 10, 4, no_stride, "the frame selection takes no frame"},
      {"empty range", 10, 4, empty_range, "the frame selection takes no frame"},
      {"regions longer than the chain", 10, 4, long_regions, "--min-region 11 exceeds the 10 points"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> frames(static_cast<size_t>(3 * c.n * c.frames));
    for (size_t i = 0; i < frames.size(); i++) frames[i] = std::sin(0.37 * i) * 5.0;
    EnsembleArraySource array;
    array.xyz = frames.data();
    array.n_frames = c.frames;
    EnsembleResult r;
    std::string reason;
    EXPECT_FALSE(run_ensemble_analysis(make_ensemble_array_source(&array, c.n), c.settings, &r, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace hingefit
