# AddressSanitizer + UndefinedBehaviorSanitizer for every target of the tree.
# Undefined behaviour aborts like a memory error does (no recovery), so a
# finding fails the test that triggered it instead of scrolling past in a log.
#
# The dynamic-type check (vptr) is left out: it cost a fifth of the compile
# time of every instrumented file, and what it finds (a call through an
# object of the wrong class) shows up as a memory error or a wrong result in
# code like ours, which casts down no class hierarchy of its own.
set(zq_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${zq_sanitize_flags})
add_link_options(-fsanitize=address,undefined)
# No optimisation: the instrumented code compiles in little more than half
# the time it takes at -O1, and the tests spend their time in process starts,
# key derivation (an uninstrumented library) and waits, not in our code.
# Line tables (-g1) are all a report needs for file:line frames.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O0 -g1" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O0 -g1" CACHE STRING "" FORCE)
# Position-dependent executables: an instrumented test executable is a few
# hundred megabytes, and relocating it at every start cost the tests and the
# driver they spawn almost twice the start-up time.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
