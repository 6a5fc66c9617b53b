# kx_add_test(NAME name SOURCES ... LIBS ... [ENV ...] [WRAPPER cmd...] [LABELS ...])
# Builds a QtTest executable and registers it with CTest. Every test runs with
# the offscreen platform; the test main points the standard locations at a
# temporary folder of its own (see testsupport/KxTestMain.h), inside the
# test's own TMPDIR, which testsupport/with-test-tmp.sh removes after the
# test, or at its next start when the test was killed. The program
# draws no OpenGL, so tests under an X server load no GL driver: Mesa's DRI
# drivers leak on unload where LeakSanitizer cannot name them. Each test runs
# in a network namespace of its own where the system allows one
# (testsupport/with-private-net.sh): the ports it binds, fixed or not, meet
# no other test's. Elsewhere the loopback addresses and ports each test keeps
# to itself (noted beside the tests) keep them apart.
set(KX_WITH_TEST_TMP ${CMAKE_SOURCE_DIR}/testsupport/with-test-tmp.sh)
set(KX_WITH_PRIVATE_NET ${CMAKE_SOURCE_DIR}/testsupport/with-private-net.sh)
set(KX_TEST_TMP_RECORDS ${CMAKE_BINARY_DIR}/test-tmp)
set(KX_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/testsupport/lsan.supp)
# The sanitizer runtime guesses the size of a plugin's thread-local block from
# the 16 bytes before it, as glibc's own allocator lays them out. Under the
# sanitizer's allocator those bytes are something else: now and then it
# records a wild range, and the leak check at exit crashes on it ("Tracer
# caught signal 11"). That guess is turned off; the leak check is not.
set(KX_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0")
set(KX_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
set(KX_LSAN_OPTIONS "suppressions=${KX_LSAN_SUPPRESSIONS}:print_suppressions=0")
set(KX_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_XCB_GL_INTEGRATION=none;ASAN_OPTIONS=${KX_ASAN_OPTIONS};UBSAN_OPTIONS=${KX_UBSAN_OPTIONS};LSAN_OPTIONS=${KX_LSAN_OPTIONS};KX_SOURCE_DIR=${CMAKE_SOURCE_DIR};KX_BINARY_DIR=${CMAKE_BINARY_DIR}")
# ThreadSanitizer runs (KX_TSAN): the shim that tells the sanitizer about Qt's
# orderings is preloaded (testsupport/tsan/KxTsanQtShim.cpp), races whose top
# frame lies in Qt, log4cxx, glib or apr are suppressed, and a test with a
# report fails. Memory that those libraries touch through the sanitizer's
# interceptors (operator new and delete, memcpy, file descriptors) is not
# checked there (ignore_noninstrumented_modules); their locks still order.
set(KX_TSAN_SHIM ${CMAKE_BINARY_DIR}/tsan/libkx_tsan_qt.so)
set(KX_TSAN_OPTIONS "suppressions=${CMAKE_SOURCE_DIR}/testsupport/tsan/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4:exitcode=66:halt_on_error=0")
set(KX_TSAN_ENVIRONMENT "")
if(KX_TSAN)
    set(KX_TSAN_ENVIRONMENT "LD_PRELOAD=${KX_TSAN_SHIM};TSAN_OPTIONS=${KX_TSAN_OPTIONS}")
    list(APPEND KX_TEST_ENVIRONMENT "LD_PRELOAD=${KX_TSAN_SHIM}" "TSAN_OPTIONS=${KX_TSAN_OPTIONS}")
endif()

# The tests that start threads, of the program's or their own, get the label
# "threads": scripts/tsan.sh builds and runs only these under
# ThreadSanitizer, and scripts/tsan.sh --all names any test outside the
# list that started one through Qt. The target kx_thread_tests builds them.
include(KxThreadTests)

# Seconds the longest tests take in a checked tree. ctest starts tests in
# order of COST until it has timings of its own, so that a fresh clone's run
# does not end with one long test running alone.
set(KX_TEST_COSTS
    test_packaging_deb=70 test_browser_thumbview=50 test_e2e_screentour=48 test_live_mainwidget=31
    test_browser_imageview=26 test_core_secretstore=25 test_browser_atbounds=23)
function(kx_test_cost name)
    foreach(entry ${KX_TEST_COSTS})
        if(entry MATCHES "^${name}=([0-9]+)$")
            set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
        endif()
    endforeach()
endfunction()

# In a checked tree (KX_SANITIZE, KX_TSAN) a test's own code builds at -O0:
# it is mostly QCOMPARE glue, which costs far more to optimise than to run.
# Nor does it carry UndefinedBehaviorSanitizer's vptr and alignment checks,
# two fifths of its compile: the program's own code keeps every check.
function(kx_checked_test_flags target)
    if((KX_SANITIZE OR KX_TSAN) AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        target_compile_options(${target} PRIVATE -O0)
    endif()
    if(KX_SANITIZE)
        target_compile_options(${target} PRIVATE -fno-sanitize=vptr,alignment)
    endif()
endfunction()

# The tests reuse a precompiled header of Qt's (KX_TEST_PCH): parsing Qt's
# headers is about half of a test's compile. Two of them, as a header
# precompiled with QtWidgets' usage requirements (QT_WIDGETS_LIB and its
# include path) does not fit a test built without them.
# Whether linking libs brings QtWidgets' headers (its usage requirements).
function(kx_brings_widgets out)
    set(queue ${ARGN})
    set(seen)
    while(queue)
        list(POP_FRONT queue lib)
        if(lib STREQUAL "Qt5::Widgets")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(lib IN_LIST seen OR NOT TARGET ${lib})
            continue()
        endif()
        list(APPEND seen ${lib})
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
        if(deps)
            foreach(dep ${deps})
                # A private dependency of a static library brings no headers.
                if(NOT dep MATCHES "^\\$<")
                    list(APPEND queue ${dep})
                endif()
            endforeach()
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kx_use_test_pch target)
    if(NOT KX_TEST_PCH)
        return()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    kx_brings_widgets(widgets ${libs})
    if(widgets)
        set(pch kx_test_pch_widgets)
        set(headers <QtTest> <QtNetwork> <QtWidgets>)
        set(qt Qt5::Widgets)
    else()
        set(pch kx_test_pch_core)
        set(headers <QtTest> <QtNetwork>)
        set(qt)
    endif()
    if(NOT TARGET ${pch})
        add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/testsupport/KxTestPch.cpp)
        target_link_libraries(${pch} PRIVATE kx_testsupport Qt5::Test ${qt})
        kx_checked_test_flags(${pch})
        target_precompile_headers(${pch} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # A test's moc output is included by its source; the file automoc adds
    # beside it is all but empty and would only pay for loading the header.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(kx_add_test)
    if(NOT KX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KX_ADDED_TESTS ${T_NAME})
    if(T_NAME IN_LIST KX_THREAD_TESTS)
        list(APPEND T_LABELS threads)
        set_property(GLOBAL APPEND PROPERTY KX_THREAD_TEST_TARGETS ${T_NAME})
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE kx_testsupport Qt5::Test ${T_LIBS})
    kx_checked_test_flags(${T_NAME})
    kx_use_test_pch(${T_NAME})
    add_test(NAME ${T_NAME} COMMAND ${KX_WITH_TEST_TMP} ${KX_TEST_TMP_RECORDS}/${T_NAME} ${KX_WITH_PRIVATE_NET}
        ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    # Room for several of the tests' waits (KX_AWAIT_MSEC, 3 minutes) on a
    # loaded machine: a limit only ends a test whose event never comes.
    if(NOT T_TIMEOUT OR T_TIMEOUT LESS 900)
        set(T_TIMEOUT 900)
    endif()
    # QtTest 5.15's watchdog keeps its first deadline across test functions,
    # so its limit covers the whole binary: it gets the test's own limit,
    # less the time to dump the stacks of a real hang.
    math(EXPR qt_watchdog_msec "(${T_TIMEOUT} - 15) * 1000")
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${KX_TEST_ENVIRONMENT};QTEST_FUNCTION_TIMEOUT=${qt_watchdog_msec};${T_ENV}")
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    kx_test_cost(${T_NAME})
endfunction()

# kx_add_test_command(NAME name COMMAND cmd...): a test that is not a QtTest
# executable, run in the same environment.
function(kx_add_test_command)
    if(NOT KX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KX_ADDED_TESTS ${T_NAME})
    add_test(NAME ${T_NAME} COMMAND ${KX_WITH_TEST_TMP} ${KX_TEST_TMP_RECORDS}/${T_NAME} ${KX_WITH_PRIVATE_NET}
        ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 900 ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
    kx_test_cost(${T_NAME})
endfunction()

# After every folder: the target that builds the "threads" tests, and a
# check that each test the list names still exists.
function(kx_finish_thread_tests)
    if(NOT KX_BUILD_TESTS)
        return()
    endif()
    get_property(added GLOBAL PROPERTY KX_ADDED_TESTS)
    get_property(targets GLOBAL PROPERTY KX_THREAD_TEST_TARGETS)
    if(NOT KX_SKIP_DIRS)
        foreach(name ${KX_THREAD_TESTS})
            if(NOT name IN_LIST added)
                message(FATAL_ERROR "KX_THREAD_TESTS (cmake/KxThreadTests.cmake) names no test ${name}")
            endif()
        endforeach()
    endif()
    add_custom_target(kx_thread_tests)
    if(targets)
        add_dependencies(kx_thread_tests ${targets})
    endif()
    foreach(extra kx_tsan_qt kx_tsan_canary)
        if(TARGET ${extra})
            add_dependencies(kx_thread_tests ${extra})
        endif()
    endforeach()
endfunction()
