# Compiler set-up shared by every target: C++17, ccache, and release builds that
# keep assertions on (tests run on them).
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
# JUCE defines NDEBUG for every configuration but Debug; take it back so assert()
# stays live in the builds the tests run on (JUCE's own jassert follows _DEBUG).
add_compile_options(-UNDEBUG -U_NDEBUG)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # ccache takes the test programs' precompiled headers only with this sloppiness.
    set(talvo_launcher "${CMAKE_COMMAND}" -E env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${talvo_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${talvo_launcher})
endif()

set(TALVO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(TALVO_SANITIZE)
    add_compile_options(-fsanitize=${TALVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${TALVO_SANITIZE})
endif()

option(TALVO_FUZZ "Build the libFuzzer targets in fuzz/ (clang; instruments the whole build)" OFF)
if(TALVO_FUZZ)
    include(TalvoFuzz)
endif()
