# The main window and the application executable. The main window lives in
# ui/ but holds the screens, which in turn reach it, so it is a library of
# its own here; qMain sits in core/ but needs the widget layers.
add_library(kx_mainwindow STATIC
    ${CMAKE_SOURCE_DIR}/ui/CMMainFormWidget.h ${CMAKE_SOURCE_DIR}/ui/CMMainFormWidget.cpp
    ${CMAKE_SOURCE_DIR}/forms/CMMainFormWidget.ui
)
target_include_directories(kx_mainwindow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kx_mainwindow PUBLIC kx_ui kx_device kx_core kx_imaging
    kx_screens_live kx_screens_browser kx_screens_settings kx_screens_bluetooth)
foreach(lib kx_screens_live kx_screens_browser kx_screens_settings kx_screens_bluetooth)
    target_link_libraries(${lib} PUBLIC kx_mainwindow)
endforeach()

add_executable(KXM9Viewer
    ${CMAKE_SOURCE_DIR}/core/main.cpp
    ${CMAKE_SOURCE_DIR}/core/qMain.h ${CMAKE_SOURCE_DIR}/core/qMain.cpp
    ${CMAKE_SOURCE_DIR}/core/CMSingleApplication.h ${CMAKE_SOURCE_DIR}/core/CMSingleApplication.cpp
)
target_include_directories(KXM9Viewer PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(KXM9Viewer PRIVATE kx_mainwindow kx_resources kx_ui kx_core kx_platform Qt5::Widgets)

if(KX_BUILD_TESTS)
    # 127.0.0.61 never listens; 127.0.0.152 accepts the control connection.
    kx_add_test(NAME test_ui_mainwindow SOURCES ${CMAKE_SOURCE_DIR}/ui/tests/tst_CMMainFormWidget.cpp
        LIBS kx_mainwindow kx_resources)
endif()
