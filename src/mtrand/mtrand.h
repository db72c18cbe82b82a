// MT19937 Mersenne Twister: the process-wide generator used by the perturbations.
#pragma once

namespace hingefit {

void init_genrand(unsigned long s);
void init_by_array(unsigned long init_key[], int key_length);
unsigned long genrand_int32();   ///< 0 .. 0xffffffff
long genrand_int31();            ///< 0 .. 0x7fffffff
double genrand_real1();          ///< [0, 1]
double genrand_real2();          ///< [0, 1)
double genrand_real3();          ///< (0, 1)
double genrand_res53();          ///< [0, 1), 53-bit resolution
/// Reference self-test: 1000 integers and 1000 reals on standard output.
int mt_rand19937_main();

}  // namespace hingefit
