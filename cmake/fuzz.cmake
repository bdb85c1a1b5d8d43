# Coverage instrumentation for a fuzzing build (ZQ_FUZZ_ENGINE).
#
# Clang cannot build this tree (it fails on libstdc++ 12's std::expected), so
# the code is built by g++ with the coverage callbacks g++ knows (trace-pc,
# trace-cmp) and linked with libFuzzer's runtime from LLVM; the small shim in
# fuzz/coverage_shim.cpp turns trace-pc into the counters libFuzzer reads.
find_file(ZQ_LIBFUZZER libclang_rt.fuzzer-x86_64.a
          PATHS /usr/lib/llvm-16/lib/clang/16/lib/linux /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux
          NO_DEFAULT_PATH REQUIRED)
add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
