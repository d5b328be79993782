// Closes what WideIntrinsicsBegin.h opened.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif
