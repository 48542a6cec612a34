# Unit tests against the in-memory platform, tests of the real platform, and
# the end-to-end suite that runs the real executables. In a Windows cross
# build every Windows executable runs under Wine.
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# MinGW-w64 cross build of the shipped executables (-win32 thread model):
# GoogleTest needs std::mutex, which only the -posix compilers have, so the
# unit tests are a build of their own, made by the -posix compilers from the
# same sources into unit/. The end-to-end suite runs the shipped executables.
set(VARNEL_SEPARATE_UNIT_TESTS OFF)
if(CMAKE_CROSSCOMPILING AND MINGW AND NOT VARNEL_MINGW_THREADS STREQUAL "posix")
  set(VARNEL_SEPARATE_UNIT_TESTS ON)
  include(ExternalProject)
  set(VARNEL_UNIT_DIR ${CMAKE_BINARY_DIR}/unit)
  ExternalProject_Add(unit_tests
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${VARNEL_UNIT_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DVARNEL_MINGW_THREADS=posix
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DVARNEL_WERROR=${VARNEL_WERROR}
               -DVARNEL_TESTS=ON -DVARNEL_UNIT_TESTS_ONLY=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${VARNEL_UNIT_DIR} --target varnel_tests
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${VARNEL_UNIT_DIR}/varnel_tests.exe)
else()
  if(CMAKE_CROSSCOMPILING)
    # No GoogleTest for the target is installed: build it from Debian's sources.
    set(VARNEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${VARNEL_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest)
    if(NOT GTest_FOUND)
      message(WARNING "GoogleTest not found: the tests are not built (-DVARNEL_TESTS=OFF hides this)")
      return()
    endif()
  endif()

  add_library(varnel_fake STATIC src/platform/fake_platform.cc src/trace/fake_system.cc
                                src/send/fake_system.cc)
  target_include_directories(varnel_fake PUBLIC src)
  if(NOT WIN32)
    # The long-running trace over ten thousand runs (bench/trace_runs.cc):
    # built with the tests, run by hand.
    add_executable(bench_trace_runs bench/trace_runs.cc)
    target_link_libraries(bench_trace_runs PRIVATE varnel_fake varnel_trace_core varnel_platform)
  endif()

  add_executable(varnel_tests
    src/cli/command_line_test.cc
    src/detail/echo_test.cc
    src/detail/piece_reader_test.cc
    src/markers/directory_test.cc
    src/markers/markers_test.cc
    src/monitor/console_test.cc
    src/monitor/run_test.cc
    src/platform/lead_bytes_test.cc
    src/platform/path_form_test.cc
    src/platform/platform_test.cc
    src/platform/wtf8_test.cc
    src/send/run_send_test.cc
    src/sim/scenario_test.cc
    src/trace/constraints_test.cc
    src/trace/cosim_draw.cc
    src/trace/cosim_neighbours.cc
    src/trace/cosim_system.cc
    src/trace/cosim_test.cc
    src/trace/cosim_world.cc
    src/trace/model_test.cc
    src/trace/output_encoding_test.cc
    src/trace/run_trace_test.cc
    src/trace/tracer_test.cc
  )
  if(WIN32)
    target_sources(varnel_tests PRIVATE src/platform/path_encoding-win32_test.cc
                                        src/platform/stdout-win32_test.cc)
  else()
    target_sources(varnel_tests PRIVATE src/platform/platform-posix_test.cc)
  endif()
  target_link_libraries(varnel_tests PRIVATE varnel_core varnel_platform varnel_fake
                                             varnel_sim_core varnel_trace_core varnel_send_core
                                             GTest::gtest_main)
  # The echo cases, made into C++ from the table that the end-to-end suite
  # reads too.
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/echo_cases.inc
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/gen_echo_cases.py
            ${CMAKE_CURRENT_BINARY_DIR}/echo_cases.inc
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/echo_cases.py ${PROJECT_SOURCE_DIR}/tests/gen_echo_cases.py
    VERBATIM)
  target_sources(varnel_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/echo_cases.inc)
  target_include_directories(varnel_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(VARNEL_UNIT_TESTS_ONLY)
  return()
endif()

if(WIN32)
  # The tests' own stand-in for another Windows process: holds a file open
  # with a given sharing, and tells the ANSI code page.
  add_executable(varnel-test-helper tests/helper/helper-win32.cc)
endif()

set(VARNEL_E2E ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/e2e_test.py)
set(VARNEL_E2E_GROUPS Outcomes Detail Invocation Streams Timing Timeout Sim Send SendFaults
                      Faults)
set(VARNEL_TRACE_E2E ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/trace_test.py)
set(VARNEL_TRACE_GROUPS TraceBreach TraceTimeline TraceKept TraceBesideMonitor TraceLive TraceSignals
                        TraceUsage)
if(WIN32)
  list(APPEND VARNEL_E2E_GROUPS Win32 DoubleByte Folders)
  list(APPEND VARNEL_TRACE_GROUPS TraceFolders TraceWindows)
  set(VARNEL_E2E_ARGS --target windows --helper $<TARGET_FILE:varnel-test-helper>)
else()
  set(VARNEL_E2E_ARGS --target posix)
endif()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # One Wine prefix of the tests' own, made afresh once per test run; a
  # 32-bit one for the x86 build, as on a 32-bit Windows.
  set(VARNEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VARNEL_WINEARCH win64)
  else()
    set(VARNEL_WINEARCH win32)
  endif()
  # Wine writes into the home folder it is given: its menu builder makes
  # menu, desktop and MIME folders there (~/.config/menus, ~/.local/share/
  # applications...). The menu builder is switched off, like Gecko and Mono
  # (mshtml, mscoree), and Wine gets a home and XDG folders of its own in
  # the build tree, so that a test run leaves the user's home as it found it.
  # wmic and taskkill are switched off too, as on a Windows 11 24H2 that
  # lacks them: nothing of ours may need them.
  set(VARNEL_WINE_HOME ${CMAKE_BINARY_DIR}/winehome)
  set(VARNEL_WINE_ENV WINEPREFIX=${VARNEL_WINEPREFIX} WINEARCH=${VARNEL_WINEARCH} WINEDEBUG=-all
                      WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe,wmic.exe,taskkill.exe=
                      HOME=${VARNEL_WINE_HOME} XDG_CONFIG_HOME=${VARNEL_WINE_HOME}/.config
                      XDG_DATA_HOME=${VARNEL_WINE_HOME}/.local/share
                      XDG_CACHE_HOME=${VARNEL_WINE_HOME}/.cache
                      XDG_STATE_HOME=${VARNEL_WINE_HOME}/.local/state)
  add_test(NAME wine.prefix
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine-prefix.sh create ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME wine.stop
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine-prefix.sh stop ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine.prefix wine.stop PROPERTIES
    ENVIRONMENT "${VARNEL_WINE_ENV}" FIXTURES_REQUIRED winehome)
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 COST 10000)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  # The user's home where Wine writes, noted before the prefix is made and
  # compared once its last process has ended (every Wine test requires the
  # prefix, whose stop requires this), and Wine's own home left empty.
  set(VARNEL_HOME_TEST ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/home_test.py)
  add_test(NAME wine.home.before
    COMMAND ${VARNEL_HOME_TEST} before ${CMAKE_BINARY_DIR}/home-before.json ${VARNEL_WINE_HOME})
  add_test(NAME wine.home.after
    COMMAND ${VARNEL_HOME_TEST} after ${CMAKE_BINARY_DIR}/home-before.json ${VARNEL_WINE_HOME})
  set_tests_properties(wine.home.before PROPERTIES FIXTURES_SETUP winehome)
  set_tests_properties(wine.home.after PROPERTIES FIXTURES_CLEANUP winehome)
  list(APPEND VARNEL_E2E_ARGS --launcher ${CMAKE_CROSSCOMPILING_EMULATOR})

  if(VARNEL_SEPARATE_UNIT_TESTS)
    set(VARNEL_UNIT_EXE ${VARNEL_UNIT_DIR}/varnel_tests.exe)
  else()
    set(VARNEL_UNIT_EXE $<TARGET_FILE:varnel_tests>)
  endif()
  add_test(NAME unit COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${VARNEL_UNIT_EXE})
  # The Win32 layer once more in code page 932, which Wine takes from a
  # Japanese locale (made by localedef into the build tree).
  set(VARNEL_LOCPATH ${CMAKE_BINARY_DIR}/locale)
  add_test(NAME wine.locale
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/ja-locale.sh ${VARNEL_LOCPATH})
  set_tests_properties(wine.locale PROPERTIES FIXTURES_SETUP cp932)
  add_test(NAME unit.cp932
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${VARNEL_UNIT_EXE} --gtest_filter=*Win32*)
  set(VARNEL_WINE_TESTS unit)
else()
  # Each parameterised case is named by its name generator alone: the
  # printed parameter would carry raw bytes and addresses into the name.
  gtest_discover_tests(varnel_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES RESOURCE_GROUPS cpu:1)
endif()

if(WIN32 AND CMAKE_OBJDUMP)
  # What the shipped executables import: only KERNEL32 and msvcrt, nothing
  # that Windows XP lacks, and a PE header that XP's loader takes.
  add_test(NAME windows.imports
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/imports_test.py
            --objdump ${CMAKE_OBJDUMP} --format ${VARNEL_PE_FORMAT} --subsystem 5.${VARNEL_WINDOWS_MINOR}
            $<TARGET_FILE:varnel> $<TARGET_FILE:varnel-sim> $<TARGET_FILE:varnel-trace>
            $<TARGET_FILE:varnel-send>)
endif()

# The end-to-end suite in groups, so that the slow real-time cases run
# beside the rest.
foreach(group ${VARNEL_E2E_GROUPS} ${VARNEL_TRACE_GROUPS})
  set(suite ${VARNEL_E2E})
  if(group MATCHES "^Trace")
    set(suite ${VARNEL_TRACE_E2E})
  endif()
  add_test(NAME e2e.${group}
    COMMAND ${Python3_EXECUTABLE} ${suite} --binary $<TARGET_FILE:varnel>
            --sim $<TARGET_FILE:varnel-sim> --trace $<TARGET_FILE:varnel-trace>
            --send $<TARGET_FILE:varnel-send> ${VARNEL_E2E_ARGS}
            ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e)
  list(APPEND VARNEL_WINE_TESTS e2e.${group})
endforeach()
# The runs that wait out varnel's 20-second start wait go first, so that the
# rest run beside them.
set_tests_properties(e2e.Timeout e2e.TraceTimeline PROPERTIES COST 1000)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_tests_properties(${VARNEL_WINE_TESTS} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${VARNEL_WINE_ENV}")
  set_tests_properties(unit.cp932 PROPERTIES
    FIXTURES_REQUIRED "wine;cp932"
    ENVIRONMENT
      "${VARNEL_WINE_ENV};LOCPATH=${VARNEL_LOCPATH};LC_ALL=ja_JP.UTF-8;VARNEL_TEST_ACP=932")
  # The end-to-end cases in code page 932 take the same locale.
  set_tests_properties(e2e.DoubleByte PROPERTIES
    FIXTURES_REQUIRED "wine;cp932"
    ENVIRONMENT "${VARNEL_WINE_ENV};VARNEL_TEST_LOCPATH=${VARNEL_LOCPATH}")
endif()

# Every test takes one of two CPU slots (tests/ctest-resources.json, which
# the test presets name), except the two runs that only wait out varnel's
# start wait: they take none, so that the presets' four jobs keep two tests
# at work beside them instead of leaving the machine idle for 20 seconds.
# Without the file (plain ctest -jN) the slots are not counted.
get_property(VARNEL_ALL_TESTS DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM VARNEL_ALL_TESTS e2e.Timeout e2e.TraceTimeline)
set_tests_properties(${VARNEL_ALL_TESTS} PROPERTIES RESOURCE_GROUPS cpu:1)
