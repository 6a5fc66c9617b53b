# The application executable. Its start-up code sits in core/ (qMain), but it
# links the widget layers, so it is built here rather than in kx_core.
set(KX_APP_SOURCES ${CMAKE_SOURCE_DIR}/core/main.cpp ${CMAKE_SOURCE_DIR}/core/qMain.h ${CMAKE_SOURCE_DIR}/core/qMain.cpp
    ${CMAKE_SOURCE_DIR}/core/CMSingleApplication.h ${CMAKE_SOURCE_DIR}/core/CMSingleApplication.cpp)
add_executable(KXM9Viewer ${KX_APP_SOURCES})
target_include_directories(KXM9Viewer PRIVATE ${CMAKE_SOURCE_DIR})
set(KX_APP_LIBS kx_core kx_platform)
foreach(lib kx_ui kx_device kx_imaging kx_exif kx_screens_live kx_screens_browser
            kx_screens_settings kx_screens_bluetooth kx_resources)
    if(TARGET ${lib})
        list(APPEND KX_APP_LIBS ${lib})
        string(TOUPPER ${lib} _def)
        target_compile_definitions(KXM9Viewer PRIVATE HAVE_${_def}=1)
    endif()
endforeach()
target_link_libraries(KXM9Viewer PRIVATE ${KX_APP_LIBS} Qt5::Widgets)
