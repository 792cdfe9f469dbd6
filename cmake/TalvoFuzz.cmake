# Fuzzing build (TALVO_FUZZ=ON): clang with libFuzzer. The whole build is compiled
# for coverage-guided fuzzing with AddressSanitizer; only the fuzz executables link
# libFuzzer's driver. Configure a build directory of its own, e.g.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTALVO_FUZZ=ON
#   cmake --build build-fuzz --target talvo_state_fuzzer
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TALVO_FUZZ needs clang (CC=clang CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
add_link_options(-fsanitize=address)

# A fuzz executable: the given sources plus the plug-in library and libFuzzer's main.
function(talvo_add_fuzzer target)
    add_executable(${target} ${ARGN})
    talvo_link_shared_code(${target})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()
