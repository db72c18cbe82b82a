// MT19937 Mersenne Twister: the one process-wide generator, its seedings, its
// output functions and the reference self-test.
#include "mtrand/mtrand.h"

#include <cstdio>

namespace hingefit {

namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr unsigned long MATRIX_A = 0x9908b0dfUL;
constexpr unsigned long UPPER_MASK = 0x80000000UL;  ///< most significant w - r bits
constexpr unsigned long LOWER_MASK = 0x7fffffffUL;  ///< least significant r bits
/// unsigned long is 64-bit here: every word is masked back to 32 bits where the
/// arithmetic is meant to wrap modulo 2^32.
constexpr unsigned long WORD_MASK = 0xffffffffUL;

/// The generator state; mti == N + 1 marks a generator that was never seeded.
unsigned long mt[N];
int mti = N + 1;

/// Twist coefficient selected by the low bit of y, without a branch.
const unsigned long mag01[2] = {0x0UL, MATRIX_A};

}  // namespace

void init_genrand(unsigned long s) {
  mt[0] = s & WORD_MASK;
  for (mti = 1; mti < N; mti++) {
    mt[mti] = (1812433253UL * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<unsigned long>(mti));
    mt[mti] &= WORD_MASK;
  }
}

void init_by_array(unsigned long init_key[], int key_length) {
  init_genrand(19650218UL);
  int i = 1;
  int j = 0;
  int k = (N > key_length ? N : key_length);
  for (; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525UL)) + (init_key[j] & WORD_MASK) +
            static_cast<unsigned long>(j);  // non-linear
    mt[i] &= WORD_MASK;
    i++;
    j++;
    if (i >= N) {
      mt[0] = mt[N - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (k = N - 1; k; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941UL)) - static_cast<unsigned long>(i);
    mt[i] &= WORD_MASK;
    i++;
    if (i >= N) {
      mt[0] = mt[N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000UL;  // MSB is 1, assuring a non-zero initial state
}

unsigned long genrand_int32() {
  unsigned long y;
  if (mti >= N) {  // regenerate all N words at once
    int kk;
    if (mti == N + 1) init_genrand(5489UL);  // a default seed for a generator never seeded
    for (kk = 0; kk < N - M; kk++) {
      y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
      mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1UL];
    }
    for (; kk < N - 1; kk++) {
      y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
      mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1UL];
    }
    y = (mt[N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
    mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1UL];
    mti = 0;
  }
  y = mt[mti++];
  // Tempering; the left shifts can carry bits above bit 31, which the masks drop.
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680UL;
  y ^= (y << 15) & 0xefc60000UL;
  y ^= (y >> 18);
  return y & WORD_MASK;
}

long genrand_int31() { return static_cast<long>(genrand_int32() >> 1); }

double genrand_real1() { return static_cast<double>(genrand_int32()) * (1.0 / 4294967295.0); }

double genrand_real2() { return static_cast<double>(genrand_int32()) * (1.0 / 4294967296.0); }

double genrand_real3() { return (static_cast<double>(genrand_int32()) + 0.5) * (1.0 / 4294967296.0); }

double genrand_res53() {
  // a is drawn before b: the order is part of the sequence.
  unsigned long a = genrand_int32() >> 5;
  unsigned long b = genrand_int32() >> 6;
  return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) * (1.0 / 9007199254740992.0);
}

int mt_rand19937_main() {
  unsigned long init[4] = {0x123, 0x234, 0x345, 0x456};
  int length = 4;
  init_by_array(init, length);
  std::printf("1000 outputs of genrand_int32()\n");
  for (int i = 0; i < 1000; i++) {
    std::printf("%10lu ", genrand_int32());
    if (i % 5 == 4) std::printf("\n");
  }
  std::printf("\n1000 outputs of genrand_real2()\n");
  for (int i = 0; i < 1000; i++) {
    std::printf("%10.8f ", genrand_real2());
    if (i % 5 == 4) std::printf("\n");
  }
  return 0;
}

}  // namespace hingefit
