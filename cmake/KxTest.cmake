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
    add_test(NAME ${T_NAME} COMMAND ${KX_WITH_TEST_TMP} ${KX_TEST_TMP_RECORDS}/${T_NAME} ${KX_WITH_PRIVATE_NET}
        ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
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
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300 ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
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
