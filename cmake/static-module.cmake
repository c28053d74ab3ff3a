# The Linux module as a static executable on musl: a self-extractor starts on
# any Linux its payload could run on (glibc- or musl-based, kernel 3.2 on), so
# it depends on no C library of the system. glibc cannot serve: its static
# start-up alone is about 680 KB, more than the module's whole budget (and an
# archive appended after 512 KB would not be found), and its password database
# lookup loads NSS modules at run time. musl's static library is small and
# reads /etc/passwd itself.
#
# The module is compiled against musl's headers and libstdc++'s headers (it
# uses templates only: no exceptions, no RTTI, its own operator new) and
# linked as a static PIE with musl's start files, musl's libc.a and libgcc.
# Debian's packages: musl-dev (x86-64), musl-dev:arm64 (the aarch64 build).
#
# KEL_STATIC_MODULE (default ON with g++ outside the sanitizer build) turns it
# off for a module linked against the system's C library.
if(NOT WIN32 AND NOT KEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(kel_static_default ON)
else()
  set(kel_static_default OFF)
endif()
option(KEL_STATIC_MODULE "Link the Linux module statically with musl" ${kel_static_default})

# kel_static_module(CORE_TARGETS... EXECUTABLE exe): compile the core targets
# and the executable against musl, and link the executable with it.
function(kel_static_module)
  cmake_parse_arguments(ARG "" "EXECUTABLE" "CORE" ${ARGN})
  # The compiler's target (x86_64-linux-gnu, aarch64-linux-gnu) names musl's
  # folders (x86_64-linux-musl, aarch64-linux-musl).
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "-gnu.*$" "-musl" musl_triplet "${machine}")
  set(musl_include /usr/include/${musl_triplet})
  set(musl_lib /usr/lib/${musl_triplet})
  if(NOT EXISTS ${musl_include}/stdlib.h OR NOT EXISTS ${musl_lib}/libc.a)
    message(FATAL_ERROR "musl for ${musl_triplet} is missing (${musl_lib}/libc.a): install musl-dev "
                        "(scripts/install-deps.sh), or configure with -DKEL_STATIC_MODULE=OFF")
  endif()
  # libstdc++'s folders first (its <cstdlib> reaches the C header with
  # #include_next), then musl's, then the compiler's own (intrinsics,
  # stddef.h); none of glibc's.
  set(cxx_dirs)
  set(gcc_dirs)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND cxx_dirs -isystem${dir})
    elseif(dir MATCHES "/gcc(-cross)?/[^/]+/[^/]+/include$")
      list(APPEND gcc_dirs -isystem${dir})
    endif()
  endforeach()
  if(NOT cxx_dirs OR NOT gcc_dirs)
    message(FATAL_ERROR "the C++ and compiler include folders were not found in "
                        "'${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}'")
  endif()
  # libstdc++'s configuration asks for glibc's version; musl is no glibc.
  set(flags -nostdinc ${cxx_dirs} -isystem${musl_include} ${gcc_dirs} "-D__GLIBC_PREREQ(major,minor)=0"
            -D__locale_t=locale_t)
  foreach(t ${ARG_CORE} ${ARG_EXECUTABLE})
    target_compile_options(${t} PRIVATE ${flags})
  endforeach()

  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtbeginS.o
                  OUTPUT_VARIABLE crtbegin OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crtendS.o
                  OUTPUT_VARIABLE crtend OUTPUT_STRIP_TRAILING_WHITESPACE)
  # A static PIE: rcrt1.o relocates the program itself before main. The
  # start files come before the objects, the libraries and the end files
  # after them.
  # No RELRO segment: musl write-protects it in its dynamic loader only, so in
  # a static program it would stay writable and only cost the alignment
  # padding (30 KB on aarch64, whose segments align to 64 KB pages).
  target_link_options(${ARG_EXECUTABLE} PRIVATE -static-pie -nostdlib -Wl,-z,norelro
                      ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${crtbegin})
  # libgcc's helpers may call back into the C library (aarch64's atomics ask
  # getauxval for the processor's features).
  target_link_libraries(${ARG_EXECUTABLE} PRIVATE -Wl,--start-group ${musl_lib}/libc.a ${libgcc}
                        -Wl,--end-group ${crtend} ${musl_lib}/crtn.o)
endfunction()
