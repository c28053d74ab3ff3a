# Installation and packages.
#
# `cmake --install` puts kelpack in bin/ and the modules where it finds them:
#   Linux build:   bin/kelpack, lib/kelsfx/kelsfx, and the Windows modules
#                  lib/kelsfx/kelsfx-con.exe and lib/kelsfx/kelsfx.exe taken
#                  from KEL_WIN32_MODULES_DIR (the win32 build's bin/), so one
#                  Linux installation writes installers for all three modules;
#   Windows build: bin/kelpack.exe with kelsfx-con.exe and kelsfx.exe beside it.
# Both carry the Linux modules of the other architectures where they were
# built (KEL_LINUX_X86_64_MODULE_DIR, KEL_LINUX_ARM64_MODULE_DIR: a build's
# bin/ with its kelsfx), named kelsfx-linux-x86_64 and kelsfx-linux-arm64, for
# `kelpack create --sfx=linux-x86_64|linux-arm64`; a Linux build's own kelsfx
# serves its own architecture.
# Both carry the license (Linux: share/doc/kelsfx/copyright, as Debian
# packages do; Windows: LICENSE beside README.md); the Linux installation
# also the manual pages kelpack(1) and kelsfx(1).
# CPack makes a Debian package of the Linux build and a zip of the Windows
# build (`cpack --config build/<build>/CPackConfig.cmake`).
set(KEL_WIN32_MODULES_DIR "" CACHE PATH
    "Folder with the Windows modules (kelsfx-con.exe, kelsfx.exe) that a Linux installation carries")
set(KEL_LINUX_X86_64_MODULE_DIR "" CACHE PATH "Folder with the x86-64 Linux module (kelsfx) an installation carries")
set(KEL_LINUX_ARM64_MODULE_DIR "" CACHE PATH "Folder with the aarch64 Linux module (kelsfx) an installation carries")

# The Linux modules of other architectures, where their builds are there when
# installing (the installation is complete without them).
function(kel_install_linux_modules destination)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(own x86_64)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(own arm64)
  endif()
  foreach(arch x86_64 arm64)
    string(TOUPPER ${arch} var)
    set(dir ${KEL_LINUX_${var}_MODULE_DIR})
    if(dir AND NOT arch STREQUAL "${own}")
      install(PROGRAMS ${dir}/kelsfx DESTINATION ${destination} RENAME kelsfx-linux-${arch} OPTIONAL)
    endif()
  endforeach()
endfunction()

if(WIN32)
  install(TARGETS kelpack kelsfx kelsfx_gui RUNTIME DESTINATION bin)
  kel_install_linux_modules(bin)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(TARGETS kelpack RUNTIME DESTINATION bin)
  install(TARGETS kelsfx RUNTIME DESTINATION lib/kelsfx)
  if(KEL_WIN32_MODULES_DIR)
    # Checked when installing, not when configuring: the win32 build may be
    # built after this one.
    install(CODE "
      foreach(m kelsfx-con.exe kelsfx.exe)
        if(NOT EXISTS \"${KEL_WIN32_MODULES_DIR}/\${m}\")
          message(FATAL_ERROR \"\${m} is missing in KEL_WIN32_MODULES_DIR (${KEL_WIN32_MODULES_DIR}): build the win32 build first (scripts/build.sh win32)\")
        endif()
      endforeach()")
    install(PROGRAMS ${KEL_WIN32_MODULES_DIR}/kelsfx-con.exe ${KEL_WIN32_MODULES_DIR}/kelsfx.exe
            DESTINATION lib/kelsfx)
  endif()
  kel_install_linux_modules(lib/kelsfx)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/kelsfx)
  # The license as Debian keeps it: share/doc/<package>/copyright.
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/kelsfx RENAME copyright)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/kelpack.1 ${CMAKE_SOURCE_DIR}/docs/man/kelsfx.1
          DESTINATION share/man/man1)
endif()

set(CPACK_PACKAGE_NAME kelsfx)
set(CPACK_PACKAGE_VENDOR "kelsfx")
set(CPACK_PACKAGE_CONTACT "kelsfx maintainers <kelsfx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting installers: the packer kelpack and its modules")
set(CPACK_PACKAGE_DESCRIPTION "kelpack packs a folder into one executable that extracts it \
and runs its setup program: a Linux installer (kelsfx) or a Windows one (kelsfx-con.exe, console; \
kelsfx.exe, windowed).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelsfx-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
