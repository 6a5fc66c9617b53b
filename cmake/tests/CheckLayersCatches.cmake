# cmake -DROOT=<source dir> -DWORK=<scratch folder> -P CheckLayersCatches.cmake
# The layer check on a copy of the sources: it passes as they are, and fails
# on each way an upward include can compile.
cmake_minimum_required(VERSION 3.16)
if(NOT ROOT OR NOT WORK)
    message(FATAL_ERROR "ROOT and WORK must be set")
endif()
set(CHECK "${ROOT}/cmake/CheckLayers.cmake")
set(COPY "${WORK}/layers-copy")

function(kx_run_check out_result out_text)
    execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${COPY} -P "${CHECK}"
        RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${out_result} "${result}" PARENT_SCOPE)
    set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${COPY}")
file(MAKE_DIRECTORY "${COPY}")
foreach(dir platform core resources exif device ui imaging screens app sim testsupport bench fuzz e2e forms)
    if(IS_DIRECTORY "${ROOT}/${dir}")
        file(COPY "${ROOT}/${dir}" DESTINATION "${COPY}")
    endif()
endforeach()

kx_run_check(result text)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the unchanged copy fails the check:\n${text}")
endif()

# name | file changed | text appended | what the check must name
set(cases
    "angle brackets|screens/browser/ThumbViewWidget.cpp|#include <app/CMMainFormWidget.h>\n|app/CMMainFormWidget.h"
    "relative path|screens/browser/ThumbViewWidget.cpp|#include \"../../app/CMMainFormWidget.h\"\n|../../app/CMMainFormWidget.h"
    "benchmark of a lower layer|bench/browser/bench_browser.cpp|#include \"app/CMMainFormWidget.h\"\n|app/CMMainFormWidget.h"
    "relative path from a lower layer|imaging/CMImageDownload.cpp|#include \"../screens/browser/ThumbViewWidget.h\"\n|../screens/browser/ThumbViewWidget.h"
    "form header|forms/CMMessageDialog.ui|<customwidgets><customwidget><class>ViewCtrlWidget</class><extends>QWidget</extends><header>imaging/ViewCtrlWidget.h</header></customwidget></customwidgets>\n|imaging/ViewCtrlWidget.h"
    "form include|forms/CMMessageDialog.ui|<includes><include location=\"local\">imaging/ViewCtrlWidget.h</include></includes>\n|imaging/ViewCtrlWidget.h"
    "path that climbs out of its layer|core/CMCommonDef.h|#include \"core/../app/CMMainFormWidget.h\"\n|core/../app/CMMainFormWidget.h")
set(failures "")
foreach(entry IN LISTS cases)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 changed)
    list(GET parts 2 added)
    list(GET parts 3 expected)
    string(REPLACE "\\n" "\n" added "${added}")
    file(READ "${COPY}/${changed}" original)
    if(changed MATCHES "\\.ui$")
        string(REPLACE "</ui>" "${added}</ui>" changedText "${original}")
        file(WRITE "${COPY}/${changed}" "${changedText}")
    else()
        file(APPEND "${COPY}/${changed}" "${added}")
    endif()
    kx_run_check(result text)
    file(WRITE "${COPY}/${changed}" "${original}")
    string(FIND "${text}" "${expected}" at)
    if(result EQUAL 0 OR at EQUAL -1)
        list(APPEND failures "${name}: not caught (${changed})")
    else()
        message(STATUS "${name}: caught")
    endif()
endforeach()
file(REMOVE_RECURSE "${COPY}")
if(failures)
    foreach(f IN LISTS failures)
        message(NOTICE "${f}")
    endforeach()
    message(FATAL_ERROR "the layer check misses upward includes")
endif()
