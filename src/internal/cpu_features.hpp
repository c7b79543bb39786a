// Instruction sets chosen at run time, for code compiled with function
// target attributes.
#pragma once

namespace nostr::detail {

// True when the CPU has AVX2, BMI1 and BMI2 and the OS saves the YMM state;
// always false off x86-64.
bool cpu_has_avx2() noexcept;

// True when, besides, the CPU has AVX-512F and AVX-512VL and the OS saves the
// AVX-512 state.
bool cpu_has_avx512vl() noexcept;

// True when, besides, the CPU has AVX-512BW (byte and word lanes).
bool cpu_has_avx512bw() noexcept;

} // namespace nostr::detail
