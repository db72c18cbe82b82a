// Tests of the MT19937 generator: published reference values, agreement with the
// standard library's mt19937, the output functions and the self-test text.
#include "mtrand/mtrand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

using namespace hingefit;

/// Draws of the generator as it stands before any test runs: a dynamic initialiser of
/// this file runs before main, while the generator is still in its never-seeded state
/// (its state is constant-initialised), so this sees the unseeded sequence. Every test
/// below seeds explicitly, so taking these draws here disturbs none of them.
struct UnseededDraws {
  std::vector<unsigned long> first;
  unsigned long ten_thousandth = 0;
  UnseededDraws() {
    for (int i = 1; i <= 10000; i++) {
      unsigned long v = genrand_int32();
      if (i <= 3) first.push_back(v);
      if (i == 10000) ten_thousandth = v;
    }
  }
};
const UnseededDraws kUnseeded;

// Published reference values of MT19937 (the never-seeded generator seeds itself with 5489).
const std::vector<unsigned long> kSeed5489First = {3499211612UL, 581869302UL, 3890346734UL};
constexpr unsigned long kSeed5489TenThousandth = 4123659995UL;

TEST(MtrandReference, UnseededGeneratorFollowsSeed5489) {
  EXPECT_EQ(kUnseeded.first, kSeed5489First);
  EXPECT_EQ(kUnseeded.ten_thousandth, kSeed5489TenThousandth);

  init_genrand(5489UL);
  std::vector<unsigned long> first;
  unsigned long v = 0;
  for (int i = 1; i <= 10000; i++) {
    v = genrand_int32();
    if (i <= 3) first.push_back(v);
  }
  EXPECT_EQ(first, kSeed5489First);
  EXPECT_EQ(v, kSeed5489TenThousandth);
}

TEST(MtrandReference, InitByArrayFirstFive) {
  // Published reference output for the key {0x123, 0x234, 0x345, 0x456}.
  unsigned long key[4] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  const unsigned long expected[5] = {1067595299UL, 955945823UL, 477289528UL, 4107218783UL, 4228976476UL};
  for (unsigned long e : expected) EXPECT_EQ(genrand_int32(), e);
}

TEST(MtrandReference, ReseedingRestartsTheSequence) {
  unsigned long key[4] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  for (int i = 0; i < 700; i++) genrand_int32();
  init_genrand(5489UL);
  EXPECT_EQ(genrand_int32(), kSeed5489First[0]);
  init_by_array(key, 4);
  EXPECT_EQ(genrand_int32(), 1067595299UL);
}

TEST(MtrandReference, MatchesStandardLibraryMt19937) {
  // std::mt19937 is an independent implementation of the same generator and seeding.
  const unsigned long kSeeds[] = {0UL, 1UL, 42UL, 5489UL, 19650218UL, 0x7fffffffUL, 0x80000000UL, 0xffffffffUL};
  for (unsigned long seed : kSeeds) {
    SCOPED_TRACE(seed);
    init_genrand(seed);
    std::mt19937 reference(static_cast<std::mt19937::result_type>(seed));
    // 5000 draws run through eight regenerations of the 624-word state.
    for (int i = 0; i < 5000; i++) {
      unsigned long expected = reference();
      unsigned long got = genrand_int32();
      ASSERT_EQ(got, expected) << "draw " << i;
      ASSERT_LE(got, 0xffffffffUL);
    }
  }
}

TEST(MtrandReference, SeedIsTakenModulo2To32) {
  // unsigned long is wider than 32 bits here; only the low word of a seed counts.
  init_genrand(0x100000000UL + 7UL);
  std::mt19937 reference(7);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(genrand_int32(), reference()) << "draw " << i;
}

TEST(MtrandReference, LongKeyUsesEveryKeyWord) {
  // A key longer than the state runs the first seeding loop once per key word, so its
  // last word changes the sequence; with a 624-step loop it would be ignored.
  std::vector<unsigned long> key(700);
  for (size_t i = 0; i < key.size(); i++) key[i] = 1000003UL * i + 17UL;
  auto first_draws = [&key]() {
    init_by_array(key.data(), static_cast<int>(key.size()));
    std::vector<unsigned long> v;
    for (int i = 0; i < 16; i++) v.push_back(genrand_int32());
    return v;
  };
  std::vector<unsigned long> base = first_draws();
  EXPECT_EQ(first_draws(), base);
  key.back() ^= 1UL;
  EXPECT_NE(first_draws(), base);

  // A short key is cycled: words beyond key_length are never read.
  std::vector<unsigned long> short_key = {1UL, 2UL, 3UL, 999UL};
  init_by_array(short_key.data(), 3);
  unsigned long a = genrand_int32();
  short_key[3] = 12345UL;
  init_by_array(short_key.data(), 3);
  EXPECT_EQ(genrand_int32(), a);
}

TEST(MtrandOutputs, RealsAndIntegersFromOneWordEach) {
  // Each output function consumes exactly one word (two for res53, a before b); the
  // words are followed in a std::mt19937 running alongside.
  const unsigned long kSeed = 20240607UL;
  init_genrand(kSeed);
  std::mt19937 reference(kSeed);
  for (int i = 0; i < 2000; i++) {
    unsigned long w = reference();
    ASSERT_EQ(genrand_int31(), static_cast<long>(w >> 1));
    w = reference();
    ASSERT_EQ(genrand_real1(), static_cast<double>(w) * (1.0 / 4294967295.0));
    w = reference();
    ASSERT_EQ(genrand_real2(), static_cast<double>(w) / 4294967296.0);
    w = reference();
    ASSERT_EQ(genrand_real3(), (static_cast<double>(w) + 0.5) / 4294967296.0);
    unsigned long a = reference() >> 5;
    unsigned long b = reference() >> 6;
    ASSERT_EQ(genrand_res53(), (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0);
  }
  EXPECT_EQ(genrand_int32(), static_cast<unsigned long>(reference()));
}

TEST(MtrandOutputs, IntervalsOfTheReals) {
  init_genrand(3UL);
  double lo1 = 1.0, hi1 = 0.0, lo3 = 1.0, hi3 = 0.0;
  for (int i = 0; i < 100000; i++) {
    double r1 = genrand_real1();
    double r2 = genrand_real2();
    double r3 = genrand_real3();
    double r53 = genrand_res53();
    long r31 = genrand_int31();
    ASSERT_TRUE(r1 >= 0.0 && r1 <= 1.0) << r1;
    ASSERT_TRUE(r2 >= 0.0 && r2 < 1.0) << r2;
    ASSERT_TRUE(r3 > 0.0 && r3 < 1.0) << r3;
    ASSERT_TRUE(r53 >= 0.0 && r53 < 1.0) << r53;
    ASSERT_TRUE(r31 >= 0 && r31 <= 0x7fffffffL) << r31;
    lo1 = std::fmin(lo1, r1);
    hi1 = std::fmax(hi1, r1);
    lo3 = std::fmin(lo3, r3);
    hi3 = std::fmax(hi3, r3);
  }
  // The draws spread over the whole interval.
  EXPECT_LT(lo1, 1e-3);
  EXPECT_GT(hi1, 1.0 - 1e-3);
  EXPECT_LT(lo3, 1e-3);
  EXPECT_GT(hi3, 1.0 - 1e-3);
  // The end words 0 and 0xffffffff map exactly onto the ends of [0, 1] for real1 and
  // stay inside (0, 1) for real3 with the same scale factors.
  EXPECT_EQ(4294967295.0 * (1.0 / 4294967295.0), 1.0);
  EXPECT_LT((4294967295.0 + 0.5) * (1.0 / 4294967296.0), 1.0);
  EXPECT_GT((0.0 + 0.5) * (1.0 / 4294967296.0), 0.0);
}

/// Runs the self-test with standard output redirected into a temporary file.
std::string capture_self_test(int* p_status) {
  std::string dir = hingefit_test::make_temp_dir();
  std::string path = dir + "/mtrand_self_test.txt";
  std::fflush(stdout);
  int saved = dup(fileno(stdout));
  FILE* f = std::fopen(path.c_str(), "w");
  if (saved < 0 || f == nullptr) {
    if (f) std::fclose(f);
    if (saved >= 0) close(saved);
    std::filesystem::remove_all(dir);
    return "";
  }
  dup2(fileno(f), fileno(stdout));
  *p_status = mt_rand19937_main();
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::fclose(f);
  std::string text = hingefit_test::read_file(path);
  std::filesystem::remove_all(dir);
  return text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));  // unterminated tail
  return lines;
}

TEST(MtrandSelfTest, OutputLayoutAndReferenceValues) {
  int status = -1;
  std::string out = capture_self_test(&status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  std::vector<std::string> lines = split_lines(out);
  // Heading, 200 integer lines, an empty line, heading, 200 real lines.
  ASSERT_EQ(lines.size(), 403u);
  EXPECT_EQ(lines[0], "1000 outputs of genrand_int32()");
  EXPECT_EQ(lines[201], "");
  EXPECT_EQ(lines[202], "1000 outputs of genrand_real2()");
  // Published reference lines.
  EXPECT_EQ(lines[1], "1067595299  955945823  477289528 4107218783 4228976476 ");
  EXPECT_EQ(lines[203], "0.76275443 0.99000644 0.98670464 0.10143112 0.27933125 ");

  // Every value line holds five fields; the integers are the generator's first 1000
  // words after the seeding and the reals its next 1000 words scaled by 2^-32, both
  // followed here in a second run of the seeding.
  unsigned long key[4] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  for (int l = 0; l < 200; l++) {
    const std::string& line = lines[1 + l];
    ASSERT_EQ(line.size(), 55u) << "integer line " << l;
    std::string expected;
    char buf[32];
    for (int k = 0; k < 5; k++) {
      std::snprintf(buf, sizeof buf, "%10lu ", genrand_int32());
      expected += buf;
    }
    ASSERT_EQ(line, expected) << "integer line " << l;
  }
  for (int l = 0; l < 200; l++) {
    const std::string& line = lines[203 + l];
    ASSERT_EQ(line.size(), 55u) << "real line " << l;
    std::string expected;
    char buf[32];
    for (int k = 0; k < 5; k++) {
      double v = static_cast<double>(genrand_int32()) / 4294967296.0;
      ASSERT_TRUE(v >= 0.0 && v < 1.0);
      std::snprintf(buf, sizeof buf, "%10.8f ", v);
      expected += buf;
    }
    ASSERT_EQ(line, expected) << "real line " << l;
  }
}

}  // namespace
