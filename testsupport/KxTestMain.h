/*
 * Defines main functions for tests that call KxTestEnvironment::Setup before the application
 * object is built, so Qt reads the temporary locations, then run the test object with
 * QTest::qExec.
 */
#pragma once

#include "testsupport/KxTestEnvironment.h"

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtTest>

// Like QTEST_MAIN / QTEST_GUILESS_MAIN, with every standard location in a
// temporary folder of the test's own.
#define KX_TEST_MAIN_IMPL(AppClass, TestObject)          \
    int main(int argc, char** argv)                      \
    {                                                    \
        KxTestEnvironment::Setup();                      \
        AppClass app(argc, argv);                        \
        TestObject tc;                                   \
        QTEST_SET_MAIN_SOURCE_PATH                       \
        return QTest::qExec(&tc, argc, argv);            \
    }

// QApplication's header is included only when QT_WIDGETS_LIB is defined, so this variant needs Qt
// Widgets.
#define KX_TEST_MAIN(TestObject) KX_TEST_MAIN_IMPL(QApplication, TestObject)
#define KX_TEST_GUI_MAIN(TestObject) KX_TEST_MAIN_IMPL(QGuiApplication, TestObject)
#define KX_TEST_GUILESS_MAIN(TestObject) KX_TEST_MAIN_IMPL(QCoreApplication, TestObject)
