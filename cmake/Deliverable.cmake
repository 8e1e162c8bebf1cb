# Helpers shared by the CMakeLists of every module.

# project_test(NAME SOURCES...) builds one GoogleTest program and registers its
# tests with CTest. Each test gets a private machine root from the fixture in
# tests/support, so tests never share state and may run in parallel.
function(project_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# windows_module(TARGET) gives a shared library the file name NAME.dll, so that
# LoadLibraryW(u"NAME.dll") finds it as Windows would.
function(windows_module target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
endfunction()

# declare_bitness(TARGET 32|64) records the Windows bitness of a program; the
# registry stand-in redirects SOFTWARE for 32-bit programs.
function(declare_bitness target bits)
  target_compile_definitions(${target} PRIVATE PROCESS_BITNESS=${bits})
endfunction()

# platform_module(NAME SOURCES...) builds a module that Windows itself ships
# (NAME.dll, such as Nlsdl.dll) into <build>/system32. The loader looks there
# after C:\Windows\System32 of the machine root, so every test root finds the
# modules without copying them.
set(PLATFORM_SYSTEM_MODULE_FOLDER "${PROJECT_BINARY_DIR}/system32")
function(platform_module name)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PRIVATE platform)
  windows_module(${name})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${PLATFORM_SYSTEM_MODULE_FOLDER}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# platform_program(NAME SOURCES...) builds a program that Windows itself ships
# (NAME.exe, such as rundll32.exe) into the same folder; CreateProcessW
# searches it after C:\Windows\System32 of the machine root.
function(platform_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE platform)
  set_target_properties(${name} PROPERTIES SUFFIX ".exe" RUNTIME_OUTPUT_DIRECTORY "${PLATFORM_SYSTEM_MODULE_FOLDER}")
endfunction()
