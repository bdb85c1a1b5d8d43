# AddressSanitizer + UndefinedBehaviorSanitizer for every target of the tree.
# Undefined behaviour aborts like a memory error does (no recovery), so a
# finding fails the test that triggered it instead of scrolling past in a log.
set(zq_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
add_compile_options(${zq_sanitize_flags})
add_link_options(-fsanitize=address,undefined)
# -O1 keeps the build quick; line tables (-g1) are all a report needs for
# file:line frames, and full debug information would cost CI minutes.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
