# Helpers that keep each subsystem's CMakeLists short. Sources are found by
# glob, so adding a file to a subsystem needs no change here.

# kel_library(NAME [DEPS lib...]): a static library from the folder's *.cpp and
# the back end's <folder>/<posix|win32>/*.cpp.
function(kel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/${KEL_BACKEND}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # In fuzzing builds the libraries carry libFuzzer's coverage counters, so the
  # targets are guided by the code they exercise, not only by their own file.
  if(KEL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# kel_tests(NAME [LIBS lib...]): one GoogleTest program from tests/*_test.cpp,
# registered with ctest (under Wine in the win32 build).
function(kel_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT KEL_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${KEL_GTEST_LIBS})
  if(NOT CMAKE_CROSSCOMPILING)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE KEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # Generous: the longest suite (pack_tests) takes a few minutes idle, and
  # several times that on a machine busy with another build.
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()

# kel_fuzzers([LIBS lib...]): one libFuzzer program per fuzz/*_fuzz.cpp; its
# seed corpus fuzz/corpus/<name>/ is replayed as an ordinary test.
function(kel_fuzzers)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT KEL_FUZZ)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    if(EXISTS ${corpus})
      add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${corpus})
    endif()
  endforeach()
endfunction()

# Compile flags of the modules (the console module, the GUI module and the
# core they are built from): a small single-threaded program that never
# throws. No exceptions, no unwind tables, no run-time type information, no
# locks around static locals, every function (and, outside Windows, every
# object) in its own section so that the linker drops what the module never
# calls. mingw-w64's GCC puts zero-filled objects into .data$<name> sections
# with -fdata-sections, which would store the large static buffers in the
# file, so the Windows modules keep their data in .bss. Outside debug builds
# the module is optimised for size, except the decoders and ciphers
# (src/unpack, src/crypt: KEL_MODULE_SPEED_DIRS), which keep the build's
# optimisation because they decide the extraction speed.
set(KEL_MODULE_FLAGS -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-rtti
                     -fno-threadsafe-statics -ffunction-sections)
if(NOT WIN32)
  list(APPEND KEL_MODULE_FLAGS -fdata-sections)
endif()
set(KEL_MODULE_SIZE_FLAGS $<$<NOT:$<CONFIG:Debug>>:-Os>)
set(KEL_MODULE_SPEED_DIRS unpack crypt)
