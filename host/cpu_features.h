// What the processor can do beyond what the build may take for granted,
// for the few loops that have a faster form for it. An x86-64 build takes
// SSE2 for granted (__SSE2__); SSSE3's byte shuffles, which nearly every
// x86 processor since 2006 has, are asked for once at run time, and a
// function that uses them is compiled for them alone, under
// HOST_CAN_TARGET_SSSE3 (GCC and Clang for x86). Other processors and the
// browser take the plain loops.
#ifndef HOST_CPU_FEATURES_H_
#define HOST_CPU_FEATURES_H_

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HOST_CAN_TARGET_SSSE3 1
#define HOST_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif

namespace host {

inline bool has_ssse3() {
#if defined(HOST_CAN_TARGET_SSSE3)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

}  // namespace host

#endif  // HOST_CPU_FEATURES_H_
