# The plug-in: JUCE and the instrument's own sources compile once into the static
# library TalvoLite, which the VST3, the standalone, the tests and the benchmarks link.
juce_add_plugin(TalvoLite
    PRODUCT_NAME "TalvoLite"
    COMPANY_NAME "Orvane Audio"
    VERSION ${PROJECT_VERSION} # the one place is project() in CMakeLists.txt
    PLUGIN_MANUFACTURER_CODE Orvn
    PLUGIN_CODE TvLt
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    VST3_CATEGORIES Instrument Synth
    FORMATS VST3 Standalone
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB TALVO_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/engine/*.cpp"
    "${PROJECT_SOURCE_DIR}/processor/*.cpp"
    "${PROJECT_SOURCE_DIR}/editor/*.cpp"
    "${PROJECT_SOURCE_DIR}/update/*.cpp"
    "${PROJECT_SOURCE_DIR}/outside/*.cpp")
target_sources(TalvoLite PRIVATE ${TALVO_SOURCES})

# The panel background and the knob face, compiled in (BinaryData::pannello_jpg, manopola_png).
juce_add_binary_data(TalvoBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        "${PROJECT_SOURCE_DIR}/resources/pannello.jpg"
        "${PROJECT_SOURCE_DIR}/resources/manopola.png")

target_compile_definitions(TalvoLite
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # The standalone program is the framework's application with the program's
        # settings file read and written safely (processor/StandaloneApp.cpp).
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# Vector lanes for the audio path: header-only, so only its headers are taken (its
# package target would also link the optional xtl, which is not needed).
find_package(xsimd REQUIRED)
target_include_directories(TalvoLite PRIVATE $<TARGET_PROPERTY:xsimd,INTERFACE_INCLUDE_DIRECTORIES>)

# The maker's web server the update checker asks: scheme, host and optional port,
# no path (the manifest and product page paths are fixed in the checker).
set(TALVO_UPDATE_SERVER "https://www.orvaneaudio.com" CACHE STRING
    "Base address of the maker's web server for update checks (http or https, host, optional port, no path)")
if(NOT TALVO_UPDATE_SERVER MATCHES "^https?://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:([0-9]+))?$")
    message(FATAL_ERROR "TALVO_UPDATE_SERVER must be http:// or https:// followed by a host and an optional "
                        "port, with no path, query or trailing slash; got \"${TALVO_UPDATE_SERVER}\"")
endif()
if(NOT "${CMAKE_MATCH_4}" STREQUAL "" AND (CMAKE_MATCH_4 LESS 1 OR CMAKE_MATCH_4 GREATER 65535))
    message(FATAL_ERROR "TALVO_UPDATE_SERVER: port ${CMAKE_MATCH_4} is out of range")
endif()
target_compile_definitions(TalvoLite PRIVATE TALVO_UPDATE_SERVER="${TALVO_UPDATE_SERVER}")

# Outside XML (host states, presets, the settings file) is read by expat.
find_package(EXPAT REQUIRED)

target_link_libraries(TalvoLite
    PRIVATE
        TalvoBinaryData
        EXPAT::EXPAT
        juce::juce_audio_utils
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_warning_flags)

# Link-time optimisation is for what ships (the plug-in and the program) and for the
# benchmarks that measure it (talvo_lto). With GCC it covers the instrument's own code,
# whose audio path crosses files; the framework's parts of that path are templates in
# its headers, compiled into those files, and re-optimising the rest of the framework
# at every link was most of a link's time. The own objects carry machine code beside
# their bytecode, so a test program links in seconds without optimising them again.
# The LTO links run their partitions on every core.
add_library(talvo_lto INTERFACE)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${TALVO_SOURCES} PROPERTIES COMPILE_OPTIONS
        "$<$<CONFIG:Release>:-flto=auto>;$<$<CONFIG:Release>:-ffat-lto-objects>")
    target_compile_options(talvo_lto INTERFACE $<$<CONFIG:Release>:-flto=auto>)
    target_link_options(talvo_lto INTERFACE $<$<CONFIG:Release>:-flto=auto>)
else()
    target_link_libraries(TalvoLite PUBLIC juce::juce_recommended_lto_flags)
endif()
target_link_libraries(TalvoLite_VST3 PRIVATE talvo_lto)
target_link_libraries(TalvoLite_Standalone PRIVATE talvo_lto)

# The framework's modules that only the editor and the standalone program run. In the
# sanitizer build they keep AddressSanitizer (a widget freed under the editor is caught
# inside the framework's code) but not UBSan, which was half their compile time; UBSan
# stays on the instrument's code and on the modules that outside data or the audio
# path goes through (core, data structures, events, audio basics, processors, dsp, the
# plug-in clients). The fuzzer never runs them nor the editor: there they are
# instrumented alike but not optimised (a third of the time).
set(talvo_gui_side_sources "")
foreach(module juce_gui_basics juce_gui_extra juce_graphics juce_audio_utils juce_audio_devices juce_audio_formats)
    list(APPEND talvo_gui_side_sources "${JUCE_MODULES_DIR}/${module}/${module}.cpp")
endforeach()
if(TALVO_FUZZ)
    set(talvo_editor_sources ${TALVO_SOURCES})
    list(FILTER talvo_editor_sources INCLUDE REGEX "/editor/[^/]*$")
    set_source_files_properties(${talvo_gui_side_sources} ${talvo_editor_sources}
        "${PROJECT_SOURCE_DIR}/processor/StandaloneApp.cpp" PROPERTIES COMPILE_OPTIONS "-O0;-g0")
elseif(TALVO_SANITIZE MATCHES "undefined")
    set_source_files_properties(${talvo_gui_side_sources} PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

# Gives a test or benchmark target the plug-in library with the headers and
# definitions it was compiled with, without compiling JUCE a second time:
# talvo_link_shared_code(TARGET [LTO]), LTO for a link like the products'.
function(talvo_link_shared_code target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "LTO" "" "")
    if(arg_LTO)
        target_link_libraries(${target} PRIVATE talvo_lto)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Without this GCC's linker plugin would optimise the bytecode all the same.
        target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-fno-lto>)
    endif()
    target_link_libraries(${target} PRIVATE TalvoLite)
    target_include_directories(${target} PRIVATE
        "${PROJECT_SOURCE_DIR}"
        $<TARGET_PROPERTY:TalvoLite,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:TalvoLite,COMPILE_DEFINITIONS>)
endfunction()
