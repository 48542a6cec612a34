# Windows executables that must start on every Windows from XP on: only
# KERNEL32 and msvcrt imported, nothing newer than XP (_WIN32_WINNT), a PE
# header that XP's loader accepts, a version resource and a manifest.

# Windows XP (x86: 5.1) and Windows XP x64 / Server 2003 (x64: 5.2).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VARNEL_WINDOWS_MINOR 2)
  set(VARNEL_RC_ARCH amd64)
  set(VARNEL_PE_FORMAT pei-x86-64)
else()
  set(VARNEL_WINDOWS_MINOR 1)
  set(VARNEL_RC_ARCH x86)
  set(VARNEL_PE_FORMAT pei-i386)
endif()
add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501)

if(MSVC)
  # The C and C++ runtimes linked in (/MT), so no Visual C++ redistributable
  # has to be installed beside the program.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()

# Gives `target` its version resource and application manifest, the oldest
# subsystem version of its architecture, and no symbols in a release build.
function(varnel_windows_executable target description)
  set(VARNEL_RC_NAME ${target})
  set(VARNEL_RC_DESCRIPTION "${description}")
  set(VARNEL_RC_VERSION_DOTS "${PROJECT_VERSION}.0")
  string(REPLACE "." "," VARNEL_RC_VERSION_COMMAS "${VARNEL_RC_VERSION_DOTS}")
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/win32/app.manifest.in ${manifest} @ONLY)
  if(MSVC)
    set(VARNEL_RC_MANIFEST "")
    target_sources(${target} PRIVATE ${manifest})  # embedded by the linker
  else()
    # Resource 1 of type 24: the manifest that CreateProcess reads.
    set(VARNEL_RC_MANIFEST "1 24 \"${manifest}\"")
    # No link time in the PE header, so that a rebuild gives the same bytes.
    target_link_options(${target} PRIVATE
      -Wl,--no-insert-timestamp
      -Wl,--major-subsystem-version,5,--minor-subsystem-version,${VARNEL_WINDOWS_MINOR}
      -Wl,--major-os-version,5,--minor-os-version,${VARNEL_WINDOWS_MINOR}
      $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/src/win32/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
