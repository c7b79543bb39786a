/*
 * Asks CPUID and XCR0 which vector code can run here. Each answer is worked out once, in the
 * initializer of a function-local static, and then reused. The tests build on one another:
 * AVX-512BW needs AVX-512VL, which needs AVX2, so a false at the bottom makes the wider ones false
 * too.
 */
#include "internal/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace nostr::detail {

bool cpu_has_avx2() noexcept {
#if defined(__x86_64__)
    static const bool supported = [] {
        unsigned eax, ebx, ecx, edx;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so this test must come
        // before it.
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        // The OS must save the XMM and YMM state (XCR0 bits 1 and 2) for AVX code to run.
        unsigned xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        if ((xcr0_low & 0x6) != 0x6) return false;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        const unsigned needed = bit_AVX2 | bit_BMI | bit_BMI2;
        return (ebx & needed) == needed;
    }();
    return supported;
#else
    return false;
#endif
}

bool cpu_has_avx512vl() noexcept {
#if defined(__x86_64__)
    static const bool supported = [] {
        // A true answer also implies OSXSAVE, which the xgetbv below relies on.
        if (!cpu_has_avx2()) return false;
        // The OS must also save the opmask and upper ZMM state (XCR0 bits 5 to 7).
        unsigned xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        // With 0x07 in XCR0 the AVX2 test passes, but 0x07 & 0xe6 is 0x06, so this one fails.
        if ((xcr0_low & 0xe6) != 0xe6) return false;
        unsigned eax, ebx, ecx, edx;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        const unsigned needed = bit_AVX512F | bit_AVX512VL;
        return (ebx & needed) == needed;
    }();
    return supported;
#else
    return false;
#endif
}

bool cpu_has_avx512bw() noexcept {
#if defined(__x86_64__)
    static const bool supported = [] {
        if (!cpu_has_avx512vl()) return false;
        unsigned eax, ebx, ecx, edx;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ebx & bit_AVX512BW) != 0;
    }();
    return supported;
#else
    return false;
#endif
}

} // namespace nostr::detail
