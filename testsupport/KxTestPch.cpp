// The source of the precompiled header the tests share (cmake/KxTest.cmake).
