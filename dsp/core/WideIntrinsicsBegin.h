// Included before 512-bit intrinsic kernels, with WideIntrinsicsEnd.h after them: GCC 12 reports the
// deliberately undefined pass-through operand inside its own 512-bit intrinsics as uninitialised.
// Only the diagnostics change; the code does not. (A header, not a macro: GCC does not apply
// diagnostic pragmas that come from a macro to the warnings it raises while optimising.)
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
