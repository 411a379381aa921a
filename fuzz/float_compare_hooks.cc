// GCC's comparison tracing also reports floating-point comparisons, which clang's libFuzzer
// runtime has no hooks for. They carry nothing the fuzzer's value profile uses, so they are
// swallowed here; weak, so a runtime that does define them wins.
extern "C" {
__attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
