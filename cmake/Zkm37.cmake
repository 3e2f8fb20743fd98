# Helpers shared by every folder's CMakeLists.txt.

# zkm37_add_test(NAME SOURCES... [LIBS libs...] [LABELS labels...])
# A GoogleTest program registered with CTest; tests run from the build folder
# with ZKM37_SOURCE_DIR pointing at the source tree for fixtures. A test sees
# the headers of the targets it links (LIBS), nothing else.
# Labels that say what a test loads (the thread-sanitizer run leaves these
# out, their libraries being built without it):
#   qt         Qt's widgets;
#   gstreamer  GStreamer. Such a test keeps its own plugin registry in the
#              build folder and sees only the plugins of
#              ZKM37_GST_TEST_PLUGIN_DIR, never the system's or the user's
#              (an installed libgstzkm37.so among them).
set(ZKM37_GST_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/gst-test-plugins)
function(zkm37_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZKM37_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZKM37_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZKM37_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 300
    LABELS "${T_LABELS}")
  if("gstreamer" IN_LIST T_LABELS)
    zkm37_gst_test_environment(${name})
  endif()
endfunction()

# zkm37_gst_test_environment(TEST)
# Gives a test that loads GStreamer a registry of its own and only the plugins
# of ZKM37_GST_TEST_PLUGIN_DIR (appended to its environment; GStreamer reads
# the names ending in _1_0 before the plain ones, so both are set).
function(zkm37_gst_test_environment name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "GST_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/${name}-gst-registry.bin"
    "GST_REGISTRY_1_0=${CMAKE_CURRENT_BINARY_DIR}/${name}-gst-registry.bin"
    "GST_PLUGIN_SYSTEM_PATH="
    "GST_PLUGIN_SYSTEM_PATH_1_0="
    "GST_PLUGIN_PATH=${ZKM37_GST_TEST_PLUGIN_DIR}"
    "GST_PLUGIN_PATH_1_0=${ZKM37_GST_TEST_PLUGIN_DIR}")
endfunction()

# zkm37_add_fuzz(NAME SOURCE [LIBS libs...])
# A libFuzzer target (LLVMFuzzerTestOneInput). In the fuzz build it links
# libFuzzer; in every other build it links a small driver that replays the
# files named on its command line, and CTest runs it over the target's corpus
# folder (fuzz/corpus/NAME beside the source) so the inputs stay green.
function(zkm37_add_fuzz name source)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # The entry point's declaration (common/fuzz_target.h), headers only.
  target_include_directories(${name}
                             PRIVATE $<TARGET_PROPERTY:zkm37_common,INTERFACE_INCLUDE_DIRECTORIES>)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name})
  if(ZKM37_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE zkm37_fuzz_replay)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    add_test(NAME ${name}_corpus COMMAND ${name} ${corpus})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 120 LABELS "fuzz-corpus")
  endif()
  # Where the smoke run finds each target and its corpus (written at the end).
  set_property(GLOBAL APPEND PROPERTY ZKM37_FUZZ_LINES
               "$<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()

# Writes fuzz-targets.txt in the build folder: one line per target, its binary
# and its corpus folder. Called once, at the end of the top-level list file.
function(zkm37_write_fuzz_list)
  get_property(lines GLOBAL PROPERTY ZKM37_FUZZ_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${content}\n")
endfunction()

# zkm37_public_headers(TARGET [DIR folder] [HEADERS headers...])
# Gives TARGET its own include folder in the build tree, holding links to its
# public headers under their usual path (build/include/TARGET/capture/xxx.h
# for capture/xxx.h): the headers of DIR (*.h, relative to the current source
# folder) and the HEADERS named. A target sees only its own headers and those
# of the targets it links, so a layer that does not link another cannot
# include it.
function(zkm37_public_headers target)
  cmake_parse_arguments(P "" "DIR" "HEADERS" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(headers)
  if(P_DIR)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${P_DIR}/*.h)
    list(APPEND headers ${found})
  endif()
  foreach(h ${P_HEADERS})
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${h})
  endforeach()
  file(REMOVE_RECURSE ${root})
  foreach(h ${headers})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${h})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${h} ${root}/${rel} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
