# Debian's hardening flags, as dpkg-buildflags gives them with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: the words that differ from
# hardening=-all, so the build type keeps its own -g and -O. On Debian 12:
# -D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat
# -Werror=format-security, -Wl,-z,relro and -Wl,-z,now. Executables are
# linked as PIE. Without dpkg-buildflags the same flags are set by hand.
# _FORTIFY_SOURCE is left out of sanitized builds: the sanitizers check
# those calls themselves, and the checked variants bypass their interceptors.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "KX_HARDEN: the linker cannot make a position independent executable")
endif()

find_program(KX_DPKG_BUILDFLAGS dpkg-buildflags)
function(kx_dpkg_flags var hardening out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${hardening}
                ${KX_DPKG_BUILDFLAGS} --get ${var}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${var} failed (${rc})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(KX_DPKG_BUILDFLAGS)
    set(KX_HARDEN_COMPILE_FLAGS)
    set(KX_HARDEN_LINK_FLAGS)
    foreach(var CPPFLAGS CXXFLAGS LDFLAGS)
        kx_dpkg_flags(${var} +all with)
        kx_dpkg_flags(${var} -all without)
        list(REMOVE_ITEM with ${without})
        if(var STREQUAL LDFLAGS)
            list(APPEND KX_HARDEN_LINK_FLAGS ${with})
        else()
            list(APPEND KX_HARDEN_COMPILE_FLAGS ${with})
        endif()
    endforeach()
    set(_kx_harden_from dpkg-buildflags)
else()
    set(KX_HARDEN_COMPILE_FLAGS -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(KX_HARDEN_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
    set(_kx_harden_from "built-in list")
endif()
if(KX_SANITIZE OR KX_TSAN OR KX_BUILD_FUZZ)
    list(FILTER KX_HARDEN_COMPILE_FLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()
if(NOT KX_HARDEN_COMPILE_FLAGS MATCHES "-fstack-protector" OR NOT KX_HARDEN_LINK_FLAGS MATCHES "relro")
    message(FATAL_ERROR "KX_HARDEN: unexpected hardening flags: ${KX_HARDEN_COMPILE_FLAGS} ${KX_HARDEN_LINK_FLAGS}")
endif()
message(STATUS "Hardening (${_kx_harden_from}): ${KX_HARDEN_COMPILE_FLAGS} ${KX_HARDEN_LINK_FLAGS} PIE")
add_compile_options(${KX_HARDEN_COMPILE_FLAGS})
add_link_options(${KX_HARDEN_LINK_FLAGS})
